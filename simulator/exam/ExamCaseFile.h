#pragma once

#include "exam/ExamCase.h"

#include <stdexcept>
#include <string>
#include <string_view>

namespace kelvara::sim {

// A case file that cannot be used; the message names the file and the place of the fault
// ("expect 2: unknown member \"witin\"").
class ExamCaseError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The case of a file's contents, every member checked as strictly as every other input of the
// simulator (common/JsonReader.h): its steps as a scenario reads them, its setup's patients and
// fault rules as the control API reads them, its section's form, every expectation and anchor.
// `name` names it in errors. Whether the section exists in docs/protocol.md is the catalogue
// test's to check, since the program does not carry the document.
ExamCase readExamCase(std::string_view contents, const std::string &name);
ExamCase readExamCase(const JsonValue &document, const std::string &name);

// An anchor chain as a case writes it: one text ("step:2") or an array of them
// (["step:1","refused","+1s"]). Raises ExamCaseError with the reason.
AnchorChain readAnchorChain(const JsonValue &value);

// The scenario file of a case's steps: {"name":"exam <id>","steps":[...]}; none when it has none.
std::optional<JsonValue> caseScenarioJson(const ExamCase &examCase);

} // namespace kelvara::sim
