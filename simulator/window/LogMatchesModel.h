#pragma once

#include <QAbstractListModel>

#include <cstdint>
#include <vector>

namespace kelvara::sim {

class LogJournal;

// The entries that a log filter picked, one row each, shown with their text. Holds their sequence
// numbers only and reads a text from the journal when a row is drawn, so a million rows cost 8 MB.
// An entry no longer kept shows an empty row.
//
// The view is given the rows a page at a time, as it scrolls to the end of those it has (fetchMore):
// a view lays out every row it is given, so half a million matches would otherwise hold the window
// up each time more of them arrive.
class LogMatchesModel : public QAbstractListModel
{
public:
    explicit LogMatchesModel(const LogJournal &journal, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    void clear();
    void append(const std::vector<std::uint64_t> &seqs);
    // The entry of row `row`; 0 when there is none.
    std::uint64_t entryAt(int row) const;
    // Every entry picked, also those not given to the view yet.
    const std::vector<std::uint64_t> &entries() const { return m_seqs; }
    QString textOf(std::uint64_t seq) const;

private:
    const LogJournal &m_journal;
    std::vector<std::uint64_t> m_seqs;
    int m_rows = 0; // given to the view
};

} // namespace kelvara::sim
