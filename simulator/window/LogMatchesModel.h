#pragma once

#include <QAbstractListModel>

#include <cstdint>
#include <vector>

namespace kelvara::sim {

class LogJournal;

// The entries that a log filter picked, one row each, shown with their text. Holds their sequence
// numbers only and reads a text from the journal when a row is drawn, so a million rows cost 8 MB.
// An entry no longer kept shows an empty row.
class LogMatchesModel : public QAbstractListModel
{
public:
    explicit LogMatchesModel(const LogJournal &journal, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;

    void clear();
    void append(const std::vector<std::uint64_t> &seqs);
    // The entry of row `row`; 0 when there is none.
    std::uint64_t entryAt(int row) const;

private:
    const LogJournal &m_journal;
    std::vector<std::uint64_t> m_seqs;
};

} // namespace kelvara::sim
