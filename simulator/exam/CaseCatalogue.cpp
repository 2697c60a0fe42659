/*
 * Loads the exam cases compiled in as resources and chooses which of them a run takes.
 * readStockCases walks every JSON file under the resource folder. It requires each file to sit at
 * cases/<group>/<id>.json and each id to appear once, and returns the cases sorted by id.
 * stockExamCases keeps that list in a function-local static. selectExamCases filters a list by
 * profile and by the only and skip patterns, using casePatternMatches. It then orders the cases by
 * their group's position in examGroups() and by id.
 */
#include "exam/CaseCatalogue.h"

#include "exam/ExamCaseFile.h"

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>

namespace kelvara::sim {

namespace {

std::vector<ExamCase> readStockCases()
{
    std::vector<ExamCase> cases;
    QDirIterator files(QStringLiteral(":/kelvara/exam/cases"), { QStringLiteral("*.json") }, QDir::Files,
        QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            throw ExamCaseError(path.toStdString() + ": cannot be read");
        }
        // The name is the path after "cases/": indexOf finds its first occurrence, and +6 skips
        // its six characters. The resource root itself ends in "cases", so the text is always
        // found.
        const QString name = QStringLiteral("exam case ") + path.mid(path.indexOf(QStringLiteral("cases/")) + 6);
        ExamCase examCase = readExamCase(file.readAll().toStdString(), name.toStdString());
        // The file is named after its case, in its group's folder, so a case is found by its id.
        const QString expected = QStringLiteral("/%1/%2.json")
                                     .arg(QString::fromStdString(examCase.group), QString::fromStdString(examCase.id));
        // A file whose folder or name disagrees with the case's own group and id fails the whole
        // load, not just that case.
        if (!path.endsWith(expected)) {
            throw ExamCaseError(name.toStdString() + ": a case lives in cases" + expected.toStdString());
        }
        cases.push_back(std::move(examCase));
    }
    // Sorting by id puts equal ids side by side, so comparing neighbours finds an id given twice,
    // even across two groups.
    std::sort(cases.begin(), cases.end(), [](const ExamCase &a, const ExamCase &b) { return a.id < b.id; });
    for (std::size_t i = 1; i < cases.size(); ++i) {
        if (cases[i].id == cases[i - 1].id) {
            throw ExamCaseError("exam case " + cases[i].id + ": given twice");
        }
    }
    return cases;
}

// A group missing from examGroups() gets groups.size(), so its cases sort after those of every
// listed group.
std::size_t groupIndex(const std::string &group)
{
    const auto &groups = examGroups();
    return static_cast<std::size_t>(std::find(groups.begin(), groups.end(), group) - groups.begin());
}

} // namespace

const std::vector<ExamCase> &stockExamCases()
{
    // Read on the first call only. If the read throws, the static stays uninitialised, and the
    // next call reads again.
    static const std::vector<ExamCase> kCases = readStockCases();
    return kCases;
}

bool casePatternMatches(const std::string &pattern, const ExamCase &examCase)
{
    // A group matches only by its exact name; the wildcard is tried against the id alone.
    if (pattern == examCase.id || pattern == examCase.group) {
        return true;
    }
    // Ids hold no '/', so the path-aware conversion reads a pattern over them as a plain wildcard.
    const QRegularExpression wildcard(QRegularExpression::wildcardToRegularExpression(QString::fromStdString(pattern)));
    return wildcard.match(QString::fromStdString(examCase.id)).hasMatch();
}

std::vector<ExamCase> selectExamCases(const std::vector<ExamCase> &cases, const std::string &profile,
    const std::vector<std::string> &only, const std::vector<std::string> &skip)
{
    std::vector<ExamCase> chosen;
    for (const ExamCase &examCase : cases) {
        const auto matches = [&](const std::vector<std::string> &patterns) {
            return std::any_of(patterns.begin(), patterns.end(),
                [&](const std::string &pattern) { return casePatternMatches(pattern, examCase); });
        };
        // An empty profile takes every profile, and an empty only takes every case. A case matched
        // by both only and skip is skipped.
        if ((!profile.empty() && examCase.profiles.count(profile) == 0) || (!only.empty() && !matches(only))
            || matches(skip)) {
            continue;
        }
        chosen.push_back(examCase);
    }
    // Groups go in their examGroups() order, then ids ascend within each group.
    std::stable_sort(chosen.begin(), chosen.end(), [](const ExamCase &a, const ExamCase &b) {
        return groupIndex(a.group) != groupIndex(b.group) ? groupIndex(a.group) < groupIndex(b.group) : a.id < b.id;
    });
    return chosen;
}

std::vector<std::string> splitCasePatterns(const std::string &list)
{
    std::vector<std::string> patterns;
    std::size_t start = 0;
    // With `<=`, an empty list or a trailing comma still gives one pass over an empty piece, which
    // is then dropped. For "a, b" (size 4), the first pass reads "a" up to the comma at 1. The
    // second reads " b", its comma clamped from npos to 4, and trims it to "b". start then becomes
    // 5 and the loop ends.
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        std::string pattern = list.substr(start, comma - start);
        // For an all-blank piece, find_first_not_of gives npos, which erases everything. On the
        // now-empty string, the next line's npos + 1 wraps to 0 and erases nothing.
        pattern.erase(0, pattern.find_first_not_of(" \t"));
        pattern.erase(pattern.find_last_not_of(" \t") + 1);
        if (!pattern.empty()) {
            patterns.push_back(pattern);
        }
        start = comma + 1;
    }
    return patterns;
}

} // namespace kelvara::sim
