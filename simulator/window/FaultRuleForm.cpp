/*
 * Builds a form over the fault rule model. Where picks a place, and fillKinds lists that place's
 * kinds in What. kindChosen asks faultRuleMembers which members the pair takes and enables only
 * their fields. m_fields maps each member name to its widgets, so enabling is one loop. ruleJson
 * reads the fields into a JSON object with only taken, non-default members, and rule hands that
 * object to parseFaultRule.
 */
#include "window/FaultRuleForm.h"

#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>

#include <cmath>
#include <cstdio>

namespace kelvara::sim {

namespace {

// Upper bound of the On after and Lasting spin boxes, taken from the rule model's limit.
constexpr int kMaxMs = static_cast<int>(kFaultMaxMilliseconds);

QSpinBox *spin(QWidget *parent, const QString &name, int minimum, int maximum, int value, const QString &suffix = {})
{
    auto *box = new QSpinBox(parent);
    box->setObjectName(name);
    box->setRange(minimum, maximum);
    box->setValue(value);
    box->setSuffix(suffix);
    return box;
}

QLineEdit *edit(QWidget *parent, const QString &name, const QString &placeholder)
{
    auto *line = new QLineEdit(parent);
    line->setObjectName(name);
    line->setPlaceholderText(placeholder);
    return line;
}

// The comma-separated words of `text`, each trimmed, empty ones left out.
JsonValue wordList(const QString &text)
{
    // Splitting drops empty parts and the trim check drops blank ones, so "PING, ,GETSTATE" gives
    // ["PING","GETSTATE"].
    JsonValue list = JsonValue::array();
    for (const QString &word : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!word.trimmed().isEmpty()) {
            list.append(JsonValue::string(word.trimmed().toStdString()));
        }
    }
    return list;
}

// Spin box values are written as JSON integers.
JsonValue whole(int value)
{
    return JsonValue::number(std::int64_t{ value });
}

// The name of a parameter's fields: its member without the unit ("intervalMs": "interval").
QString fieldName(const FaultParameter &parameter)
{
    // Only a trailing "Ms" is dropped. The result prefixes the object names of the parameter's
    // widgets, as in intervalSpin.
    QString name = QString::fromLatin1(parameter.name);
    if (name.endsWith(QLatin1String("Ms"))) {
        name.chop(2);
    }
    return name;
}

} // namespace

FaultRuleForm::FaultRuleForm(QWidget *parent)
    : QWidget(parent)
{
    m_where = new QComboBox(this);
    m_where->setObjectName(QStringLiteral("whereCombo"));
    // Each item's data holds the place's enum value, which fillKinds and kindChosen read back.
    for (const FaultPlace place : { FaultPlace::Tcp, FaultPlace::Discovery, FaultPlace::Notification }) {
        m_where->addItem(QString::fromLatin1(faultPlaceName(place)), static_cast<int>(place));
    }
    m_what = new QComboBox(this);
    m_what->setObjectName(QStringLiteral("whatCombo"));
    m_id = edit(this, QStringLiteral("idEdit"), QStringLiteral("fault-N when empty"));
    m_types = edit(this, QStringLiteral("typesEdit"), QStringLiteral("all, or e.g. PING, GETSTATE"));
    m_clients = edit(this, QStringLiteral("clientsEdit"), QStringLiteral("all, or e.g. 127.0.0.1"));
    // The parameter widgets are made here, before the layout, and addParameterRow lays them out
    // below in the same order.
    for (const FaultParameter &parameter : faultParameters()) {
        addParameterField(parameter);
    }
    // At most 0 shows "no limit" and ruleJson then leaves next out. In the same way, Lasting 0
    // shows "always" and leaves forMs out.
    m_next = spin(this, QStringLiteral("nextSpin"), 0, 1000000, 0);
    m_next->setSpecialValueText(QStringLiteral("no limit"));
    m_probability = new QDoubleSpinBox(this);
    m_probability->setObjectName(QStringLiteral("probabilitySpin"));
    // Probability starts at 1.0, which ruleJson omits. The floor of 0.01 keeps the box from
    // reaching zero.
    m_probability->setRange(0.01, 1.0);
    m_probability->setSingleStep(0.05);
    m_probability->setValue(1.0);
    m_after = spin(this, QStringLiteral("afterSpin"), 0, kMaxMs, 0, QStringLiteral(" ms"));
    m_for = spin(this, QStringLiteral("forSpin"), 0, kMaxMs, 0, QStringLiteral(" ms"));
    m_for->setSpecialValueText(QStringLiteral("always"));

    auto *form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
    // Adds a labelled row. When a member name is given, it also records the field, its label and
    // any others in m_fields. Where and What pass none, so kindChosen never disables them.
    const auto row
        = [&](const QString &caption, QWidget *field, const char *member, std::vector<QWidget *> others = {}) {
              auto *label = new QLabel(caption, this);
              label->setBuddy(field);
              form->addRow(label, field);
              if (member != nullptr) {
                  others.push_back(field);
                  others.push_back(label);
                  m_fields[member] = others;
              }
          };
    row(QStringLiteral("Where:"), m_where, nullptr);
    row(QStringLiteral("What:"), m_what, nullptr);
    row(QStringLiteral("Id:"), m_id, "id");
    row(QStringLiteral("Types:"), m_types, "types");
    row(QStringLiteral("Clients:"), m_clients, "clients");
    for (const ParameterField &field : m_parameters) {
        addParameterRow(form, field);
    }
    row(QStringLiteral("At most (faults):"), m_next, "next");
    row(QStringLiteral("Probability:"), m_probability, "probability");
    row(QStringLiteral("On after:"), m_after, "afterMs");
    row(QStringLiteral("Lasting:"), m_for, "forMs");

    connect(m_where, &QComboBox::currentIndexChanged, this, [this] { fillKinds(); });
    connect(m_what, &QComboBox::currentIndexChanged, this, [this] { kindChosen(); });
    // Fills What for the first place and sets which fields start enabled.
    fillKinds();
}

void FaultRuleForm::addParameterField(const FaultParameter &parameter)
{
    // A range gets two spin boxes with the same bounds, both starting at the parameter's number. A
    // text parameter shows its default text only as a placeholder, so the line starts empty.
    ParameterField field{ parameter };
    const QString name = fieldName(parameter);
    const auto least = static_cast<int>(parameter.least);
    const auto most = static_cast<int>(parameter.most);
    const auto first = static_cast<int>(parameter.number);
    switch (parameter.value) {
    case FaultValue::Count:
        field.number = spin(this, name + QStringLiteral("Spin"), least, most, first);
        break;
    case FaultValue::Milliseconds:
        field.number = spin(this, name + QStringLiteral("Spin"), least, most, first, QStringLiteral(" ms"));
        break;
    case FaultValue::MillisecondsRange:
        field.number = spin(this, name + QStringLiteral("MinSpin"), least, most, first, QStringLiteral(" ms"));
        field.most = spin(this, name + QStringLiteral("MaxSpin"), least, most, first, QStringLiteral(" ms"));
        break;
    case FaultValue::Text:
        field.text = edit(this, name + QStringLiteral("Edit"), QString::fromUtf8(parameter.text));
        break;
    }
    m_parameters.push_back(field);
}

void FaultRuleForm::addParameterRow(QFormLayout *form, const ParameterField &field)
{
    const FaultParameter &parameter = field.parameter;
    QWidget *input = field.text != nullptr ? static_cast<QWidget *>(field.text) : field.number;
    auto *label = new QLabel(QString::fromUtf8(parameter.label), this);
    label->setBuddy(input);
    // Widgets are stored under the parameter's full name, such as "intervalMs", which is the
    // member name kindChosen looks up. For a range the "to" label is stored too, so it greys out
    // with the boxes.
    std::vector<QWidget *> &widgets = m_fields[parameter.name];
    if (field.most != nullptr) {
        auto *range = new QHBoxLayout;
        range->addWidget(field.number);
        auto *to = new QLabel(QStringLiteral("to"), this);
        range->addWidget(to);
        range->addWidget(field.most);
        form->addRow(label, range);
        widgets = { field.number, field.most, to, label };
    } else {
        form->addRow(label, input);
        widgets = { input, label };
    }
}

void FaultRuleForm::addParameterJson(JsonValue &rule, const ParameterField &field) const
{
    const char *name = field.parameter.name;
    if (field.text != nullptr) {
        if (!field.text->text().isEmpty()) {
            rule.add(name, JsonValue::string(field.text->text().toStdString()));
        }
    } else if (field.most != nullptr && field.most->value() != field.number->value()) {
        rule.add(name, JsonValue::array().append(whole(field.number->value())).append(whole(field.most->value())));
    } else {
        rule.add(name, whole(field.number->value()));
    }
}

void FaultRuleForm::fillKinds()
{
    const auto place = static_cast<FaultPlace>(m_where->currentData().toInt());
    // Changing the items of What fires its index signal, and with it kindChosen. The explicit call
    // at the end leaves the enabled fields matching the final choice.
    m_what->clear();
    for (const auto &[kindPlace, kind] : faultKinds()) {
        if (kindPlace == place) {
            m_what->addItem(QString::fromLatin1(faultKindName(kind)), static_cast<int>(kind));
        }
    }
    kindChosen();
}

void FaultRuleForm::kindChosen()
{
    // m_members holds member names as the API spells them. They are matched against the keys of
    // m_fields here and read again by ruleJson.
    m_members = faultRuleMembers(
        static_cast<FaultPlace>(m_where->currentData().toInt()), static_cast<FaultKind>(m_what->currentData().toInt()));
    for (const auto &[member, widgets] : m_fields) {
        for (QWidget *widget : widgets) {
            widget->setEnabled(m_members.contains(member));
        }
    }
}

bool FaultRuleForm::choose(const std::string &where, const std::string &what)
{
    // Setting the Where index refills What through its signal, so the kind is looked up among the
    // new place's kinds. If the kind is not found, false is returned but the place stays changed.
    const int place = m_where->findText(QString::fromStdString(where));
    if (place < 0) {
        return false;
    }
    m_where->setCurrentIndex(place);
    const int kind = m_what->findText(QString::fromStdString(what));
    if (kind < 0) {
        return false;
    }
    m_what->setCurrentIndex(kind);
    return true;
}

JsonValue FaultRuleForm::ruleJson() const
{
    JsonValue rule = JsonValue::object();
    // Id, where and what are always written. Types, clients, parameters, next and probability are
    // written only when the kind takes them and they differ from their empty or default value.
    const auto takes = [this](const char *member) { return m_members.contains(member); };
    if (!m_id->text().trimmed().isEmpty()) {
        rule.add("id", JsonValue::string(m_id->text().trimmed().toStdString()));
    }
    rule.add("where", JsonValue::string(m_where->currentText().toStdString()))
        .add("what", JsonValue::string(m_what->currentText().toStdString()));
    if (takes("types") && !m_types->text().trimmed().isEmpty()) {
        rule.add("types", wordList(m_types->text()));
    }
    if (takes("clients") && !m_clients->text().trimmed().isEmpty()) {
        rule.add("clients", wordList(m_clients->text()));
    }
    for (const ParameterField &field : m_parameters) {
        if (takes(field.parameter.name)) {
            addParameterJson(rule, field);
        }
    }
    if (takes("next") && m_next->value() > 0) {
        rule.add("next", whole(m_next->value()));
    }
    if (takes("probability") && m_probability->value() < 1.0) {
        // Two decimals are written as text, so 0.35 gives the number 0.35 rather than a longer
        // binary expansion.
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", m_probability->value());
        rule.add("probability", JsonValue::number(std::string(text)));
    }
    // afterMs and forMs are added whenever positive, without a check against m_members.
    if (m_after->value() > 0) {
        rule.add("afterMs", whole(m_after->value()));
    }
    if (m_for->value() > 0) {
        rule.add("forMs", whole(m_for->value()));
    }
    return rule;
}

FaultRule FaultRuleForm::rule() const
{
    // parseFaultRule applies the rule model's checks, so a combination it rejects reaches the
    // caller as its exception.
    return parseFaultRule(ruleJson());
}

} // namespace kelvara::sim
