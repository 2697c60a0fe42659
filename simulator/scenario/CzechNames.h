#pragma once

#include <string>
#include <vector>

namespace kelvara::sim {

// The name list that the program ships for generated patients (a resource in UTF-8): Czech first
// names, surnames in their male and female forms, academic titles with how often they occur, visit
// reasons and health insurers' codes.
struct CzechNames {
    struct Surname {
        std::string male;
        std::string female;
    };
    struct Title {
        std::string title;
        int perMille = 0;
        bool withBefore = false; // after-name titles: drawn among patients with a title before the name
    };
    std::vector<std::string> male;
    std::vector<std::string> female;
    std::vector<Surname> surnames;
    std::vector<Title> titlesBefore;
    std::vector<Title> titlesAfter;
    std::vector<std::string> visitReasons;
    std::vector<std::string> insurers;

    // The shipped list, read once. Raises std::runtime_error when the resource is missing or broken,
    // which a test of the build catches.
    static const CzechNames &shipped();
};

} // namespace kelvara::sim
