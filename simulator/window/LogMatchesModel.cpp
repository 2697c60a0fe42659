#include "window/LogMatchesModel.h"

#include "device/LogJournal.h"

#include <algorithm>
#include <climits>

namespace kelvara::sim {

namespace {

// Rows given to the view at a time: a few screens.
constexpr int kPageRows = 1000;

} // namespace

LogMatchesModel::LogMatchesModel(const LogJournal &journal, QObject *parent)
    : QAbstractListModel(parent)
    , m_journal(journal)
{
}

int LogMatchesModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_rows;
}

QVariant LogMatchesModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= m_rows) {
        return {};
    }
    return textOf(m_seqs[static_cast<std::size_t>(index.row())]);
}

QString LogMatchesModel::textOf(std::uint64_t seq) const
{
    const auto entry = m_journal.at(seq);
    return entry ? QString::fromStdString(entry->text) : QString();
}

bool LogMatchesModel::canFetchMore(const QModelIndex &parent) const
{
    // Rows are ints: more matches than that are not shown.
    return !parent.isValid() && static_cast<std::size_t>(m_rows) < std::min<std::size_t>(m_seqs.size(), INT_MAX);
}

void LogMatchesModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent)) {
        return;
    }
    const auto available = static_cast<int>(std::min<std::size_t>(m_seqs.size(), INT_MAX));
    const int last = std::min(available, m_rows + kPageRows) - 1;
    beginInsertRows({}, m_rows, last);
    m_rows = last + 1;
    endInsertRows();
}

void LogMatchesModel::clear()
{
    beginResetModel();
    m_seqs.clear();
    m_rows = 0;
    endResetModel();
}

void LogMatchesModel::append(const std::vector<std::uint64_t> &seqs)
{
    m_seqs.insert(m_seqs.end(), seqs.begin(), seqs.end());
    // The first page goes to the view at once; the rest when it scrolls there.
    if (m_rows < kPageRows) {
        fetchMore({});
    }
}

std::uint64_t LogMatchesModel::entryAt(int row) const
{
    return row >= 0 && row < m_rows ? m_seqs[static_cast<std::size_t>(row)] : 0;
}

} // namespace kelvara::sim
