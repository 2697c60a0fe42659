#include "PatientCache.h"

#include <gtest/gtest.h>

namespace {

using kelvara::Patient;
using kelvara::PatientCache;

Patient patient(std::int32_t id, const std::string &jmeno, const std::string &prijmeni)
{
    Patient p;
    p.id = id;
    p.jmeno = jmeno;
    p.prijmeni = prijmeni;
    return p;
}

TEST(PatientCache, NotifiedPatientsReplaceTheirIdOrJoinTheEnd)
{
    PatientCache cache;
    cache.applyFetched({ patient(1, "Jan", "Novak"), patient(2, "Eva", "Mala") });
    cache.applyNotified(patient(2, "Eva", "Velka"));
    cache.applyNotified(patient(3, "Petr", "Dlouhy"));
    EXPECT_EQ(cache.snapshot(),
        (std::vector{ patient(1, "Jan", "Novak"), patient(2, "Eva", "Velka"), patient(3, "Petr", "Dlouhy") }));
}

TEST(PatientCache, FullTextsStayWhileTheListShowsThemReduced)
{
    PatientCache cache;
    // Šárka Černá, as notified and as the device's ASCII list shows her.
    cache.applyNotified(patient(2, "\xC5\xA0\xC3\xA1rka",
        "\xC4\x8C"
        "ern\xC3\xA1"));
    cache.applyFetched({ patient(1, "Jan", "Nov?k"), patient(2, "??rka", "?ern?") });
    EXPECT_EQ(cache.snapshot(),
        (std::vector{ patient(1, "Jan", "Nov?k"),
            patient(2, "\xC5\xA0\xC3\xA1rka",
                "\xC4\x8C"
                "ern\xC3\xA1") }));

    // A text that changed on the device since is the device's, reduced or not.
    cache.applyFetched({ patient(2, "??rka", "Nov?") });
    EXPECT_EQ(cache.snapshot(), (std::vector{ patient(2, "\xC5\xA0\xC3\xA1rka", "Nov?") }));
}

TEST(PatientCache, AListFetchedBeforeANotificationKeepsItsTextsForTheNextFetch)
{
    PatientCache cache;
    cache.applyNotified(patient(5, "Zde\xC5\x88ka", "Bl\xC3\xA1hov\xC3\xA1"));
    // A reply sent before the patient was added arrives after the notification.
    cache.applyFetched({});
    EXPECT_TRUE(cache.snapshot().empty());
    cache.applyFetched({ patient(5, "Zde?ka", "Bl?hov?") });
    EXPECT_EQ(cache.snapshot(), (std::vector{ patient(5, "Zde\xC5\x88ka", "Bl\xC3\xA1hov\xC3\xA1") }));
}

} // namespace
