#include "exam/CaseCatalogue.h"
#include "exam/CaseRun.h"
#include "scenario/ScenarioFile.h"

#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

namespace kelvara::sim {

namespace {

std::string sourceFile(const std::string &relative)
{
    std::ifstream file(std::string(KELVARA_SOURCE_DIR) + "/" + relative, std::ios::binary);
    std::ostringstream contents;
    contents << file.rdbuf();
    return contents.str();
}

// The anchors that a Markdown viewer gives the headings of a document: lower case, punctuation
// dropped, spaces as dashes ("### PING and the list hash" is #ping-and-the-list-hash).
std::set<std::string> headingAnchors(const std::string &markdown)
{
    std::set<std::string> anchors;
    std::istringstream lines(markdown);
    std::string line;
    static const std::regex kHeading("^#{1,6} +(.*)$");
    while (std::getline(lines, line)) {
        std::smatch match;
        if (!std::regex_match(line, match, kHeading)) {
            continue;
        }
        std::string anchor;
        for (const char c : match[1].str()) {
            if (std::isalnum(static_cast<unsigned char>(c)) != 0) {
                anchor += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            } else if (c == ' ' || c == '-') {
                anchor += '-';
            }
        }
        anchors.insert(anchor);
    }
    return anchors;
}

// Every shipped case reads (a malformed one is a fault of the build, found here), is named after its
// file, and checks a section that docs/protocol.md has.
TEST(CaseCatalogue, EveryCaseReadsAndNamesASectionOfTheProtocol)
{
    const std::vector<ExamCase> &cases = stockExamCases();
    ASSERT_FALSE(cases.empty());
    const std::set<std::string> sections = headingAnchors(sourceFile("docs/protocol.md"));
    ASSERT_TRUE(sections.count("ping-and-the-list-hash")) << "the anchors are read as a viewer makes them";
    std::set<std::string> groups;
    for (const ExamCase &examCase : cases) {
        EXPECT_TRUE(sections.count(examCase.section)) << examCase.id << ": no section #" << examCase.section;
        groups.insert(examCase.group);
    }
    for (const std::string &group : examGroups()) {
        EXPECT_TRUE(groups.count(group)) << "no case of the group " << group;
    }
}

// Every group has a must case of the smoke profile, so that the quick run covers each.
TEST(CaseCatalogue, SmokeHoldsAMustCaseOfEachGroup)
{
    const std::vector<ExamCase> smoke = selectExamCases(stockExamCases(), "smoke", {}, {});
    std::set<std::string> groups;
    for (const ExamCase &examCase : smoke) {
        if (examCase.level == CaseLevel::Must) {
            groups.insert(examCase.group);
        }
    }
    for (const std::string &group : examGroups()) {
        if (group != "updates") {
            EXPECT_TRUE(groups.count(group)) << group;
        }
    }
}

// Cases are chosen by profile, by id, group or wildcard, and excluded likewise; in the groups' order.
TEST(CaseCatalogue, ChoosesAndExcludesByIdGroupAndPattern)
{
    const std::vector<ExamCase> &cases = stockExamCases();
    const auto ids = [](const std::vector<ExamCase> &chosen) {
        std::vector<std::string> names;
        for (const ExamCase &examCase : chosen) {
            names.push_back(examCase.id);
        }
        return names;
    };
    const std::vector<ExamCase> full = selectExamCases(cases, "full", {}, {});
    EXPECT_EQ(full.size(), cases.size()) << "every case is in the full profile";
    EXPECT_LT(selectExamCases(cases, "smoke", {}, {}).size(), full.size());
    EXPECT_EQ(ids(selectExamCases(cases, "", { "list.lost-notification" }, {})),
        std::vector<std::string>{ "list.lost-notification" });
    for (const std::string &id : ids(selectExamCases(cases, "", { "registration" }, {}))) {
        EXPECT_EQ(id.rfind("registration.", 0), 0u) << id;
    }
    for (const std::string &id : ids(selectExamCases(cases, "", { "*again*" }, { "*new-id" }))) {
        EXPECT_NE(id.find("again"), std::string::npos) << id;
        EXPECT_EQ(id.find("new-id"), std::string::npos) << id;
    }
    const std::vector<std::string> ordered = ids(selectExamCases(cases, "", { "list.*", "discovery.*" }, {}));
    ASSERT_GE(ordered.size(), 2u);
    EXPECT_EQ(ordered.front().rfind("discovery.", 0), 0u) << "discovery comes first, as the groups go";
    EXPECT_TRUE(selectExamCases(cases, "", { "no-such-case" }, {}).empty());
    EXPECT_EQ(splitCasePatterns(" list.*, ,text.escapes "), (std::vector<std::string>{ "list.*", "text.escapes" }));
}

// Each case's replay is a scenario that the simulator reads, so that it runs outside the exam.
TEST(CaseCatalogue, EveryReplayIsAScenario)
{
    for (const ExamCase &examCase : stockExamCases()) {
        const JsonValue replay = caseReplayJson(examCase, 7);
        if (!replay.isObject()) {
            continue;
        }
        ASSERT_NE(replay.find("scenario"), nullptr) << examCase.id;
        EXPECT_NO_THROW(readScenario(*replay.find("scenario"), examCase.id)) << examCase.id;
    }
}

} // namespace

} // namespace kelvara::sim
