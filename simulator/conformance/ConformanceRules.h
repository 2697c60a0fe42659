#pragma once

#include "conformance/ConformanceMonitor.h"

#include <span>
#include <string>
#include <string_view>

namespace kelvara::sim {

// One rule of the conformance report with its explanation for a person: what it checks, why it
// matters and how to fix the client. The one place of these texts: docs/conformance.md shows the
// same words in its tables, and a test keeps the two alike.
struct ConformanceRule {
    std::string_view id;
    ConformanceMonitor::Severity severity;
    std::string_view what; // Markdown, as in the document
    std::string_view why;
    std::string_view fix;
};

// Every rule, in the document's order: errors, warnings, hints.
std::span<const ConformanceRule> conformanceRules();
// The rule with `id`, or null.
const ConformanceRule *findConformanceRule(std::string_view id);

// `markdown` as plain text: code marks dropped, links read as their words.
std::string plainText(std::string_view markdown);

// Where the rule `rule` is explained: its row in the document, "docs/conformance.md#split-request".
std::string conformanceRuleLink(std::string_view rule);

} // namespace kelvara::sim
