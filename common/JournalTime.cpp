#include "common/JournalTime.h"

#include <QDateTime>

namespace kelvara {

std::string LocalTimeText(std::int64_t timeMs)
{
    return QDateTime::fromMSecsSinceEpoch(timeMs).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz")).toStdString();
}

} // namespace kelvara
