#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <optional>
#include <string>

class QLabel;

namespace kelvara::sim {

// What the Help menu's "O programu" shows: the program's version, the device's identifier and
// ports, the control port when the control API serves, and where the documentation is. A window
// of its own that is not modal: the device goes on while it is open.
class AboutWindow : public QWidget
{
public:
    struct Facts {
        QString version;
        std::string id;
        std::uint16_t tcpPort = 0;
        std::uint16_t udpPort = 0;
        std::optional<std::uint16_t> controlPort;
    };

    explicit AboutWindow(QWidget *parent = nullptr);

    void showFacts(const Facts &facts);
    QString text() const;

    static QString textOf(const Facts &facts);

private:
    QLabel *m_text = nullptr;
};

} // namespace kelvara::sim
