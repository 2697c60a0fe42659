#pragma once

#include "exam/ExamCase.h"

#include <string>
#include <vector>

namespace kelvara::sim {

// The cases that ship with the program: one file each under simulator/exam/cases/<group>/, compiled
// in as resources, read strictly once. A case file that cannot be read is a fault of the build,
// which the catalogue's test catches; here it raises ExamCaseError.
const std::vector<ExamCase> &stockExamCases();

// Which cases a run takes: those of `profile` ("smoke" or "full"; empty: every case), those whose id
// matches a pattern of `only` when any is given, and none that matches a pattern of `skip`. A
// pattern is a case's id, a group's name, or a wildcard over ids ("list.*", "*restart*"). In the
// order of the groups, then of their ids.
std::vector<ExamCase> selectExamCases(const std::vector<ExamCase> &cases, const std::string &profile,
    const std::vector<std::string> &only, const std::vector<std::string> &skip);

// Whether `pattern` names `examCase`, as selectExamCases() reads it.
bool casePatternMatches(const std::string &pattern, const ExamCase &examCase);

// The patterns of a comma-separated list, blanks around each dropped, empty ones ignored.
std::vector<std::string> splitCasePatterns(const std::string &list);

} // namespace kelvara::sim
