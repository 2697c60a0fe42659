/*
 * Resolves a scenario name. The four stock names map to JSON texts in the program's Qt resources,
 * and anything else is read as a file path. A path that cannot be read gets the list of stock
 * names added to its error.
 */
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
    // A listed name whose resource cannot be opened gives none, as an unknown name does.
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
    try {
        return loadScenarioFile(nameOrPath);
    } catch (const ScenarioError &error) {
        const std::string message = error.what();
        // rfind at position 0 tests for a prefix. Only this path's own cannot-be-read error gets
        // the stock names; faults inside a readable file are rethrown unchanged.
        if (message.rfind(nameOrPath + ": cannot be read", 0) != 0) {
            throw;
        }
        std::string names;
        for (const std::string &name : stockScenarioNames()) {
            names += (names.empty() ? "" : ", ") + name;
        }
        throw ScenarioError(message + " (nor is it a stock scenario: " + names + ")");
    }
}

} // namespace kelvara::sim
