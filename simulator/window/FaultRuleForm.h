#pragma once

#include "common/JsonValue.h"
#include "faults/FaultRule.h"

#include <QWidget>

#include <map>
#include <set>
#include <string>
#include <vector>

class QComboBox;
class QDoubleSpinBox;
class QFormLayout;
class QLineEdit;
class QSpinBox;

namespace kelvara::sim {

// The fields of one fault rule: where and what, then every parameter that the API knows. Only the
// fields that the chosen kind takes are enabled; the rule is made by the rule model's own parser,
// so the form accepts exactly what the API accepts.
//
// Thread contract: main thread only.
class FaultRuleForm : public QWidget
{
public:
    explicit FaultRuleForm(QWidget *parent = nullptr);

    // The rule as JSON, with only the members that the kind takes and the fields fill.
    JsonValue ruleJson() const;
    // The rule; raises FaultRuleError when the fields do not make one.
    FaultRule rule() const;

    // Chooses the place and kind as the API names them ("tcp", "delay"); false when there is none.
    bool choose(const std::string &where, const std::string &what);
    // The members that the chosen kind takes.
    const std::set<std::string> &members() const { return m_members; }

private:
    // The field of one parameter of the kinds: a spin box (two for a range) or a line.
    struct ParameterField {
        FaultParameter parameter;
        QSpinBox *number = nullptr;
        QSpinBox *most = nullptr;
        QLineEdit *text = nullptr;
    };

    void addParameterField(const FaultParameter &parameter);
    void addParameterRow(QFormLayout *form, const ParameterField &field);
    void addParameterJson(JsonValue &rule, const ParameterField &field) const;
    void fillKinds();
    void kindChosen();

    QComboBox *m_where = nullptr;
    QComboBox *m_what = nullptr;
    QLineEdit *m_id = nullptr;
    QLineEdit *m_types = nullptr;
    QLineEdit *m_clients = nullptr;
    // One field for each parameter of the kinds, in the order of the kinds.
    std::vector<ParameterField> m_parameters;
    QSpinBox *m_next = nullptr;
    QDoubleSpinBox *m_probability = nullptr;
    QSpinBox *m_after = nullptr;
    QSpinBox *m_for = nullptr;
    // The fields (and their labels) of each member.
    std::map<std::string, std::vector<QWidget *>> m_fields;
    std::set<std::string> m_members;
};

} // namespace kelvara::sim
