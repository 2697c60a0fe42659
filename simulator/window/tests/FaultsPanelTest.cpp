/*
 * Drives the faults panel against the fixture's running device and checks each action from three
 * sides: the panel's table, the HTTP API (GET, POST and DELETE on /faults) and the device's own
 * answers on the wire. Each test builds a FaultsPanel on the shared device, shows it and finds its
 * widgets by object name through control<>, so renaming a widget breaks these tests. A change made
 * by clicking in the panel is checked at once. A change made through the API, or a count of
 * injected faults, reaches the table later, so those checks poll with qWaitFor for up to five
 * seconds.
 */
#include "window/FaultsPanel.h"
#include "common/JsonWriter.h"
#include "faults/FaultRulesFile.h"
#include "net/tests/NotificationListener.h"
#include "window/FaultPresets.h"
#include "window/FaultRuleForm.h"
#include "window/tests/PanelTestSupport.h"
#include "window/tests/WindowTestSupport.h"

#include "common/widgets/tests/CaptionFit.h"

#include <QApplication>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace kelvara::sim {

namespace {

using FaultsPanelTest = PanelTest;

// The ids of GET /faults, in order.
std::vector<std::string> ruleIds(const JsonValue &rules)
{
    // Keeps the order of GET /faults, so comparing with an expected vector checks the order as
    // well as the ids.
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        ids.push_back(rules.at(i).find("id")->text());
    }
    return ids;
}

void choosePreset(FaultsPanel &panel, const QString &name)
{
    auto *presets = control<QComboBox>(panel, "presetCombo");
    // findText gives -1 when no item has that text, so a renamed preset fails here with its name
    // in the message.
    const int index = presets->findText(name);
    ASSERT_GE(index, 0) << name.toStdString();
    // Only the current index is set; the rule is added when the test clicks addPresetButton.
    presets->setCurrentIndex(index);
}

// A preset from the panel takes effect on the wire and shows in GET /faults with the faults it
// made; a rule added through the API shows in the panel, as does every fault it makes.
TEST_F(FaultsPanelTest, PresetsWorkOnTheWireAndTheApiAndThePanelAgree)
{
    FaultsPanel panel(*device);
    showPanel(panel);
    auto *table = control<QTableWidget>(panel, "faultRulesTable");
    // The empty list allows no exceptions, so every caption in the panel must fit. The second call
    // only builds the failure message.
    EXPECT_TRUE(captionsThatDoNotFit(panel, {}).isEmpty()) << captionsThatDoNotFit(panel, {}).join('\n').toStdString();
    NotificationListener listener;
    registerFrom("127.0.0.1", listener.port());
    // A baseline: with no rule in place, the request is answered normally.
    ASSERT_EQ(request(R"({"type":"GETSTATE"})"), R"({"type":"STATE","state":"normal"})");

    choosePreset(panel, "Replies dropped");
    QTest::mouseClick(control<QPushButton>(panel, "addPresetButton"), Qt::LeftButton);
    ASSERT_EQ(table->rowCount(), 1);
    const QString presetId = text(*table, 0, FaultsPanel::Id);
    EXPECT_EQ(text(*table, 0, FaultsPanel::Where), "tcp");
    EXPECT_EQ(text(*table, 0, FaultsPanel::What), "close");
    // A rule added just now has made no faults yet, so its Injected column starts at "0".
    EXPECT_EQ(text(*table, 0, FaultsPanel::Injected), "0");

    // The tcp "close" rule closes the connection, so the request gets an empty reply, and the
    // Injected count goes to one.
    EXPECT_EQ(request(R"({"type":"GETSTATE"})"), "") << "closed without a reply";
    // The table updates its count on its own time, so the test polls rather than reading it once.
    EXPECT_TRUE(QTest::qWaitFor([&] { return text(*table, 0, FaultsPanel::Injected) == "1"; }, 5000));
    JsonValue rules = apiJson("/faults");
    ASSERT_EQ(rules.size(), 1u);
    EXPECT_EQ(rules.at(0).find("id")->text(), presetId.toStdString());
    EXPECT_EQ(rules.at(0).find("what")->text(), "close");
    EXPECT_EQ(rules.at(0).find("injected")->text(), "1");

    // A rule from the API, for notifications: the panel shows it, then the fault it makes.
    ASSERT_EQ(api("POST", "/faults", R"({"id":"quiet","where":"notification","what":"drop"})").status, 201);
    // rowWith gives the row index. The API rule is expected as row 1, after the preset's rule in
    // row 0.
    ASSERT_TRUE(QTest::qWaitFor([&] { return rowWith(*table, FaultsPanel::Id, "quiet") == 1; }, 5000));
    EXPECT_EQ(text(*table, 1, FaultsPanel::Where), "notification");
    EXPECT_EQ(text(*table, 1, FaultsPanel::Injected), "0");
    // Entering Break makes the device notify the registered listener. The "drop" rule swallows
    // that notification, so its count rises while the listener hears nothing.
    device->setState(OperatingState::Break);
    EXPECT_TRUE(QTest::qWaitFor([&] { return text(*table, 1, FaultsPanel::Injected) == "1"; }, 5000));
    EXPECT_TRUE(listener.silent()) << "the notification was dropped";

    // Removing through the API shows too.
    ASSERT_EQ(api("DELETE", "/faults/" + presetId.toStdString()).status, 200);
    EXPECT_TRUE(QTest::qWaitFor([&] { return table->rowCount() == 1; }, 5000));
    EXPECT_EQ(text(*table, 0, FaultsPanel::Id), "quiet");
    // With the close rule gone, GETSTATE is answered again, and it reports the Break state set
    // above with "until":"0".
    EXPECT_EQ(request(R"({"type":"GETSTATE"})"), R"({"type":"STATE","state":"break","until":"0"})");
}

// Every preset adds the rule it names, through the panel, as the API lists it.
TEST_F(FaultsPanelTest, EveryPresetAddsItsRule)
{
    FaultsPanel panel(*device);
    showPanel(panel);
    // Each case pairs a preset caption with the rule it must produce. Comparing the case count
    // with faultPresets() below means no preset goes untested, as long as the captions are
    // distinct.
    const struct {
        const char *preset;
        const char *rule; // GET /faults without id and "injected"
    } cases[] = {
        { "Slow replies (0.5 to 2 s)", R"({"where":"tcp","what":"delay","delayMs":[500,2000]})" },
        { "Replies dropped", R"({"where":"tcp","what":"close"})" },
        { "Connection reset", R"({"where":"tcp","what":"reset"})" },
        { "Garbage instead of replies", R"({"where":"tcp","what":"garbage","bytes":16})" },
        { "Device unreachable for N seconds", R"({"where":"tcp","what":"refuse","forMs":42000})" },
        { "Lost notifications", R"({"where":"notification","what":"drop"})" },
        { "Discovery silent", R"({"where":"discovery","what":"drop"})" },
    };
    // Comparing counts makes a newly added preset fail here until it gets a case of its own.
    ASSERT_EQ(std::size(cases), faultPresets().size());
    auto *seconds = control<QSpinBox>(panel, "presetSecondsSpin");
    for (const auto &item : cases) {
        SCOPED_TRACE(item.preset);
        choosePreset(panel, item.preset);
        // The seconds spin box is enabled only for the preset whose caption contains "N seconds".
        // Typing 42 into it must give "forMs":42000.
        EXPECT_EQ(seconds->isEnabled(), std::string(item.preset).find("N seconds") != std::string::npos);
        if (seconds->isEnabled()) {
            // selectAll makes the typed digits replace the current value rather than add to it.
            seconds->selectAll();
            QTest::keyClicks(seconds, "42");
        }
        QTest::mouseClick(control<QPushButton>(panel, "addPresetButton"), Qt::LeftButton);
        const JsonValue rules = apiJson("/faults");
        ASSERT_GT(rules.size(), 0u);
        // Builds a copy of the listed rule without "id", which the panel generates, and without
        // "injected", a running count. The remaining members keep their order, so the compact text
        // must match the expected string member by member, in order.
        JsonValue last = JsonValue::object();
        // A preset adds its rule at the end of the list, so the last element is the rule just
        // added.
        const JsonValue &listed = rules.at(rules.size() - 1);
        for (std::size_t i = 0; i < listed.size(); ++i) {
            if (listed.nameAt(i) != "id" && listed.nameAt(i) != "injected") {
                last.add(listed.nameAt(i), listed.at(i));
            }
        }
        EXPECT_EQ(toCompactText(last), item.rule);
    }
    // Every click adds a new row, even for the same kind of rule, so the table ends with one row
    // per case.
    EXPECT_EQ(control<QTableWidget>(panel, "faultRulesTable")->rowCount(), static_cast<int>(std::size(cases)));
}

// The form offers every place and kind, with exactly the fields that the kind takes, and what it
// makes is a rule that the model takes.
TEST_F(FaultsPanelTest, TheFormOffersEveryKindWithItsFields)
{
    FaultsPanel panel(*device);
    FaultRuleForm &form = panel.form();
    // Maps each rule member to the object name of the widget that edits it. For the delayMs range,
    // only its minimum spin box is checked.
    const std::map<std::string, const char *> fields = {
        { "id", "idEdit" },
        { "types", "typesEdit" },
        { "clients", "clientsEdit" },
        { "delayMs", "delayMinSpin" },
        { "bytes", "bytesSpin" },
        { "message", "messageEdit" },
        { "code", "codeEdit" },
        { "chunk", "chunkSpin" },
        { "intervalMs", "intervalSpin" },
        { "next", "nextSpin" },
        { "probability", "probabilitySpin" },
        { "afterMs", "afterSpin" },
        { "forMs", "forSpin" },
    };
    int offered = 0;
    // Walks every place and kind pair the model knows. form.choose must accept each of them.
    for (const auto &[place, kind] : faultKinds()) {
        const std::string where = faultPlaceName(place);
        const std::string what = faultKindName(kind);
        SCOPED_TRACE(where + " " + what);
        ASSERT_TRUE(form.choose(where, what));
        ++offered;
        // faultRuleMembers gives the members this kind takes. A widget must be enabled exactly
        // when its member is among them, for every pair.
        const std::set<std::string> members = faultRuleMembers(place, kind);
        for (const auto &[member, name] : fields) {
            EXPECT_EQ(control<QWidget>(form, name)->isEnabled(), members.contains(member)) << member;
        }
        // rule() builds a FaultRule from the form's current state. It must keep the place and kind
        // just chosen.
        const FaultRule rule = form.rule();
        EXPECT_EQ(rule.where, place);
        EXPECT_EQ(rule.what, kind);
    }
    EXPECT_EQ(offered, static_cast<int>(faultKinds().size()));
    // whatCombo lists only the kinds of the place chosen last in the loop. The message names the
    // four kinds expected there.
    EXPECT_EQ(control<QComboBox>(form, "whatCombo")->count() + 0, 4) << "notification: drop, delay, twice, malformed";
}

// A rule made in the form, typed in with the keyboard, is on the wire and in GET /faults with its
// parameters; a rule that the model refuses is said in the panel and nothing is added.
TEST_F(FaultsPanelTest, ARuleFromTheFormIsAddedOrRefusedWithTheReason)
{
    FaultsPanel panel(*device);
    showPanel(panel);
    NotificationListener listener;
    registerFrom("127.0.0.1", listener.port());
    FaultRuleForm &form = panel.form();
    ASSERT_TRUE(form.choose("tcp", "nok"));
    // Focus, then Ctrl+A, then typing. Each call replaces the field's whole text, as an operator
    // selecting all and retyping would.
    const auto type = [&](const char *name, const QString &text) {
        auto *field = control<QWidget>(form, name);
        field->setFocus();
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClicks(field, text);
    };
    type("idEdit", "refusal");
    type("typesEdit", "GETSTATE");
    type("messageEdit", "Zkouska");
    type("codeEdit", "7");
    // "next" set to 1 limits the rule to the next matching request, as the two requests further
    // down show.
    type("nextSpin", "1");
    QTest::mouseClick(control<QPushButton>(panel, "addRuleButton"), Qt::LeftButton);
    // panel.message() holds the text the panel shows after an action. A successful add names the
    // rule's id.
    EXPECT_EQ(panel.message(), "Added refusal");
    const JsonValue rules = apiJson("/faults");
    ASSERT_EQ(rules.size(), 1u);
    // The API echoes the rule with its members in this order, with "code" kept as a string, "next"
    // as a number and "injected" at 0.
    EXPECT_EQ(toCompactText(rules.at(0)),
        R"({"id":"refusal","where":"tcp","what":"nok","types":["GETSTATE"],"message":"Zkouska","code":"7","next":1,"injected":0})");
    EXPECT_EQ(request(R"({"type":"GETSTATE"})"), R"({"type":"NOK","message":"Zkouska","code":"7"})");
    // The second GETSTATE is answered normally because the rule's single use was spent on the
    // first.
    EXPECT_EQ(request(R"({"type":"GETSTATE"})"), R"({"type":"STATE","state":"normal"})") << "next: 1";

    // One case each: an id already taken, an id with characters the model refuses, and an unknown
    // request type. The panel's message must contain the given reason text.
    const struct {
        const char *field;
        const char *text;
        const char *reason;
    } refused[] = {
        { "idEdit", "refusal", "exists already" },
        { "idEdit", "bad id!", "\"id\"" },
        { "typesEdit", "NOSUCH", "NOSUCH" },
    };
    for (const auto &item : refused) {
        SCOPED_TRACE(item.text);
        // Resets the id and types to values that would pass, then spoils one field, so each case
        // is refused for that field alone.
        type("idEdit", "other");
        type("typesEdit", "PING");
        type(item.field, item.text);
        QTest::mouseClick(control<QPushButton>(panel, "addRuleButton"), Qt::LeftButton);
        EXPECT_TRUE(panel.message().contains(item.reason)) << panel.message().toStdString();
        // A refused rule adds nothing, so only "refusal" stays listed.
        EXPECT_EQ(apiJson("/faults").size(), 1u);
    }
}

// Rules saved to a file load back as the same rules, and the file is one that --faults reads;
// removing one and all works with the keyboard; a file that is no rules file is said in the panel.
TEST_F(FaultsPanelTest, SavesLoadsAndRemovesRules)
{
    FaultsPanel panel(*device);
    showPanel(panel);
    auto *table = control<QTableWidget>(panel, "faultRulesTable");
    // One POST with a JSON array adds all three rules, spread over the three places and using
    // list, range, probability and timing members.
    ASSERT_EQ(
        api("POST", "/faults",
            R"([{"id":"slow","where":"tcp","what":"delay","delayMs":[100,900],"types":["PING"],"probability":0.5},)"
            R"({"id":"dup","where":"discovery","what":"duplicate","afterMs":5},)"
            R"({"id":"twice","where":"notification","what":"twice","clients":["127.0.0.1:5000"],"forMs":9000}])")
            .status,
        201);
    ASSERT_TRUE(QTest::qWaitFor([&] { return table->rowCount() == 3; }, 5000));
    // Kept as the raw response body. After reloading, the rules must read back byte for byte the
    // same, including their injected counts.
    const std::string before = api("GET", "/faults").body;

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath("rules.json");
    auto *field = control<QLineEdit>(panel, "rulesFilePath");
    field->setText(path);
    QTest::mouseClick(control<QPushButton>(panel, "saveRulesButton"), Qt::LeftButton);
    EXPECT_TRUE(panel.message().startsWith("Saved 3 rules")) << panel.message().toStdString();
    // Reading the saved file with loadFaultRulesFile checks that the file is one that --faults
    // accepts, not just one the panel itself reads back.
    const std::vector<FaultRule> saved = loadFaultRulesFile(path.toStdString());
    ASSERT_EQ(saved.size(), 3u);

    // Remove the middle one with the keyboard, then all.
    table->setFocus();
    // Ctrl+Home goes to the first row and Down moves to the second, which must be "dup".
    QTest::keyClick(table, Qt::Key_Home, Qt::ControlModifier);
    QTest::keyClick(table, Qt::Key_Down);
    ASSERT_EQ(text(*table, table->selectedItems().value(0)->row(), FaultsPanel::Id), "dup");
    // Relies on the tab order taking focus from the table straight to the remove button. The
    // assert below checks that before the button is pressed.
    QTest::keyClick(table, Qt::Key_Tab);
    auto *remove = control<QPushButton>(panel, "removeFaultButton");
    ASSERT_EQ(QApplication::focusWidget(), remove);
    // Space presses the focused button. Only the selected rule is removed, and the rest keep their
    // order.
    QTest::keyClick(remove, Qt::Key_Space);
    EXPECT_EQ(ruleIds(apiJson("/faults")), (std::vector<std::string>{ "slow", "twice" }));
    EXPECT_EQ(table->rowCount(), 2);
    QTest::mouseClick(control<QPushButton>(panel, "removeAllFaultsButton"), Qt::LeftButton);
    EXPECT_EQ(apiJson("/faults").size(), 0u);
    EXPECT_EQ(table->rowCount(), 0);

    // Loads from the path still in the field, the file saved before the rules were removed.
    QTest::mouseClick(control<QPushButton>(panel, "loadRulesButton"), Qt::LeftButton);
    EXPECT_TRUE(panel.message().startsWith("Loaded 3 rules")) << panel.message().toStdString();
    EXPECT_EQ(api("GET", "/faults").body, before) << "the same rules, none of them used yet";
    EXPECT_EQ(table->rowCount(), 3);

    // Loaded again: the ids are taken, so nothing is added and the panel says why.
    QTest::mouseClick(control<QPushButton>(panel, "loadRulesButton"), Qt::LeftButton);
    EXPECT_TRUE(panel.message().contains("exists already")) << panel.message().toStdString();
    EXPECT_EQ(api("GET", "/faults").body, before);

    // The file chooser leaves the panel usable while it is open, and fills in the path it gives.
    field->clear();
    QTest::mouseClick(control<QPushButton>(panel, "browseRulesButton"), Qt::LeftButton);
    auto *chooser = control<QFileDialog>(panel, "rulesFileDialog");
    // The chooser is not modal, and no modal widget is active, so the panel keeps taking clicks
    // while it is open.
    EXPECT_FALSE(chooser->isModal());
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    QTest::mouseClick(control<QPushButton>(panel, "removeAllFaultsButton"), Qt::LeftButton);
    EXPECT_EQ(table->rowCount(), 0) << "the panel answers while the chooser is open";
    chooser->selectFile(path);
    // Calls accept directly and at once, as if OK were pressed with the selected file, without
    // showing or waiting for the dialog.
    QMetaObject::invokeMethod(chooser, "accept", Qt::DirectConnection);
    EXPECT_EQ(field->text(), path);
    QTest::mouseClick(control<QPushButton>(panel, "loadRulesButton"), Qt::LeftButton);
    EXPECT_EQ(api("GET", "/faults").body, before);

    const QString broken = folder.filePath("broken.json");
    // The kind "explode" is not one the model knows, so the file fails on its first rule. The
    // message must name the file and "rule 1", counting from one.
    std::ofstream(broken.toStdString()) << R"([{"where":"tcp","what":"explode"}])";
    field->setText(broken);
    QTest::mouseClick(control<QPushButton>(panel, "loadRulesButton"), Qt::LeftButton);
    EXPECT_TRUE(panel.message().contains(broken) && panel.message().contains("rule 1"))
        << panel.message().toStdString();
    // A file that fails to load leaves the three rules loaded earlier in place.
    EXPECT_EQ(table->rowCount(), 3);
}

} // namespace

} // namespace kelvara::sim
