#include "scenario/StockScenarios.h"

#include "scenario/ScenarioFile.h"

#include <QFile>
#include <QString>

#include <algorithm>

namespace kelvara::sim {

std::vector<std::string> stockScenarioNames()
{
    return { "busy-morning", "flaky-network", "restarts", "lost-notifications" };
}

std::optional<std::string> stockScenarioText(const std::string &name)
{
    const std::vector<std::string> names = stockScenarioNames();
    if (std::find(names.begin(), names.end(), name) == names.end()) {
        return std::nullopt;
    }
    QFile file(QStringLiteral(":/kelvara/scenario/stock/%1.json").arg(QString::fromStdString(name)));
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll().toStdString();
}

Scenario loadScenario(const std::string &nameOrPath)
{
    if (const std::optional<std::string> text = stockScenarioText(nameOrPath)) {
        return readScenario(*text, "stock scenario " + nameOrPath);
    }
    return loadScenarioFile(nameOrPath);
}

} // namespace kelvara::sim
