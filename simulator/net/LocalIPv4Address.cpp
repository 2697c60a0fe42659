#include "net/LocalIPv4Address.h"

#include <QDeadlineTimer>
#include <QNetworkInterface>

namespace kelvara::sim {

std::string LocalIPv4Address()
{
    const auto interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &candidate : interfaces) {
        const auto flags = candidate.flags();
        if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning)
            || flags.testFlag(QNetworkInterface::IsLoopBack)) {
            continue;
        }
        const auto entries = candidate.addressEntries();
        for (const QNetworkAddressEntry &entry : entries) {
            const QHostAddress address = entry.ip();
            if (address.protocol() != QAbstractSocket::IPv4Protocol || address.isLoopback()) {
                continue;
            }
            if (entry.isLifetimeKnown() && entry.preferredLifetime().hasExpired()) {
                continue; // deprecated: no longer in the preferred state
            }
            return address.toString().toStdString();
        }
    }
    return {};
}

} // namespace kelvara::sim
