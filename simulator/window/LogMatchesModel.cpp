#include "window/LogMatchesModel.h"

#include "device/LogJournal.h"

#include <climits>

namespace kelvara::sim {

LogMatchesModel::LogMatchesModel(const LogJournal &journal, QObject *parent)
    : QAbstractListModel(parent)
    , m_journal(journal)
{
}

int LogMatchesModel::rowCount(const QModelIndex &parent) const
{
    // Rows are ints: more matches than that are not shown.
    return parent.isValid() ? 0 : static_cast<int>(std::min<std::size_t>(m_seqs.size(), INT_MAX));
}

QVariant LogMatchesModel::data(const QModelIndex &index, int role) const
{
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount()) {
        return {};
    }
    const auto entry = m_journal.at(m_seqs[static_cast<std::size_t>(index.row())]);
    return entry ? QString::fromStdString(entry->text) : QString();
}

void LogMatchesModel::clear()
{
    beginResetModel();
    m_seqs.clear();
    endResetModel();
}

void LogMatchesModel::append(const std::vector<std::uint64_t> &seqs)
{
    const int first = rowCount();
    const auto last = static_cast<int>(std::min<std::size_t>(m_seqs.size() + seqs.size(), INT_MAX)) - 1;
    if (seqs.empty() || last < first) {
        return;
    }
    beginInsertRows({}, first, last);
    m_seqs.insert(m_seqs.end(), seqs.begin(), seqs.end());
    endInsertRows();
}

std::uint64_t LogMatchesModel::entryAt(int row) const
{
    return row >= 0 && row < rowCount() ? m_seqs[static_cast<std::size_t>(row)] : 0;
}

} // namespace kelvara::sim
