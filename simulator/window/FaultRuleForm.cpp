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

// A day in milliseconds: the longest time a rule may name.
constexpr int kMaxMs = 24 * 60 * 60 * 1000;
constexpr int kMaxBytes = 1 << 20;

QSpinBox *spin(QWidget *parent, const char *name, int minimum, int maximum, int value, const QString &suffix = {})
{
    auto *box = new QSpinBox(parent);
    box->setObjectName(QString::fromLatin1(name));
    box->setRange(minimum, maximum);
    box->setValue(value);
    box->setSuffix(suffix);
    return box;
}

QLineEdit *edit(QWidget *parent, const char *name, const QString &placeholder)
{
    auto *line = new QLineEdit(parent);
    line->setObjectName(QString::fromLatin1(name));
    line->setPlaceholderText(placeholder);
    return line;
}

// The comma-separated words of `text`, each trimmed, empty ones left out.
JsonValue wordList(const QString &text)
{
    JsonValue list = JsonValue::array();
    for (const QString &word : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        if (!word.trimmed().isEmpty()) {
            list.append(JsonValue::string(word.trimmed().toStdString()));
        }
    }
    return list;
}

JsonValue whole(int value)
{
    return JsonValue::number(std::int64_t{ value });
}

} // namespace

FaultRuleForm::FaultRuleForm(QWidget *parent)
    : QWidget(parent)
{
    createFields();
    layOutFields();
    connect(m_where, &QComboBox::currentIndexChanged, this, [this] { fillKinds(); });
    connect(m_what, &QComboBox::currentIndexChanged, this, [this] { kindChosen(); });
    fillKinds();
}

void FaultRuleForm::createFields()
{
    m_where = new QComboBox(this);
    m_where->setObjectName(QStringLiteral("whereCombo"));
    for (const FaultPlace place : { FaultPlace::Tcp, FaultPlace::Discovery, FaultPlace::Notification }) {
        m_where->addItem(QString::fromLatin1(faultPlaceName(place)), static_cast<int>(place));
    }
    m_what = new QComboBox(this);
    m_what->setObjectName(QStringLiteral("whatCombo"));
    m_id = edit(this, "idEdit", QStringLiteral("fault-N when empty"));
    m_types = edit(this, "typesEdit", QStringLiteral("all, or e.g. PING, GETSTATE"));
    m_clients = edit(this, "clientsEdit", QStringLiteral("all, or e.g. 127.0.0.1"));
    m_delayMin = spin(this, "delayMinSpin", 0, kMaxMs, 500, QStringLiteral(" ms"));
    m_delayMax = spin(this, "delayMaxSpin", 0, kMaxMs, 500, QStringLiteral(" ms"));
    m_bytes = spin(this, "bytesSpin", 0, kMaxBytes, 16);
    m_message = edit(this, "messageEdit", QStringLiteral("Simulovana chyba"));
    m_code = edit(this, "codeEdit", QStringLiteral("3"));
    m_chunk = spin(this, "chunkSpin", 1, kMaxBytes, 1);
    m_interval = spin(this, "intervalSpin", 0, kMaxMs, 50, QStringLiteral(" ms"));
    m_next = spin(this, "nextSpin", 0, 1000000, 0);
    m_next->setSpecialValueText(QStringLiteral("no limit"));
    m_probability = new QDoubleSpinBox(this);
    m_probability->setObjectName(QStringLiteral("probabilitySpin"));
    m_probability->setRange(0.01, 1.0);
    m_probability->setSingleStep(0.05);
    m_probability->setValue(1.0);
    m_after = spin(this, "afterSpin", 0, kMaxMs, 0, QStringLiteral(" ms"));
    m_for = spin(this, "forSpin", 0, kMaxMs, 0, QStringLiteral(" ms"));
    m_for->setSpecialValueText(QStringLiteral("always"));
}

void FaultRuleForm::layOutFields()
{
    auto *delays = new QHBoxLayout;
    delays->addWidget(m_delayMin);
    auto *to = new QLabel(QStringLiteral("to"), this);
    delays->addWidget(to);
    delays->addWidget(m_delayMax);

    auto *form = new QFormLayout(this);
    form->setContentsMargins(0, 0, 0, 0);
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
    auto *delayLabel = new QLabel(QStringLiteral("Delay:"), this);
    delayLabel->setBuddy(m_delayMin);
    form->addRow(delayLabel, delays);
    m_fields["delayMs"] = { m_delayMin, m_delayMax, to, delayLabel };
    row(QStringLiteral("Bytes:"), m_bytes, "bytes");
    row(QStringLiteral("Message:"), m_message, "message");
    row(QStringLiteral("Code:"), m_code, "code");
    row(QStringLiteral("Chunk:"), m_chunk, "chunk");
    row(QStringLiteral("Interval:"), m_interval, "intervalMs");
    row(QStringLiteral("At most (faults):"), m_next, "next");
    row(QStringLiteral("Probability:"), m_probability, "probability");
    row(QStringLiteral("On after:"), m_after, "afterMs");
    row(QStringLiteral("Lasting:"), m_for, "forMs");
}

void FaultRuleForm::fillKinds()
{
    const auto place = static_cast<FaultPlace>(m_where->currentData().toInt());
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
    if (takes("delayMs")) {
        if (m_delayMin->value() == m_delayMax->value()) {
            rule.add("delayMs", whole(m_delayMin->value()));
        } else {
            JsonValue range = JsonValue::array();
            range.append(whole(m_delayMin->value()));
            range.append(whole(m_delayMax->value()));
            rule.add("delayMs", std::move(range));
        }
    }
    if (takes("bytes")) {
        rule.add("bytes", whole(m_bytes->value()));
    }
    if (takes("message") && !m_message->text().isEmpty()) {
        rule.add("message", JsonValue::string(m_message->text().toStdString()));
    }
    if (takes("code") && !m_code->text().isEmpty()) {
        rule.add("code", JsonValue::string(m_code->text().toStdString()));
    }
    if (takes("chunk")) {
        rule.add("chunk", whole(m_chunk->value()));
        rule.add("intervalMs", whole(m_interval->value()));
    }
    if (takes("next") && m_next->value() > 0) {
        rule.add("next", whole(m_next->value()));
    }
    if (takes("probability") && m_probability->value() < 1.0) {
        char text[32];
        std::snprintf(text, sizeof text, "%.2f", m_probability->value());
        rule.add("probability", JsonValue::number(std::string(text)));
    }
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
    return parseFaultRule(ruleJson());
}

} // namespace kelvara::sim
