#pragma once

#include "common/JsonValue.h"
#include "kelvara/Patient.h"

namespace kelvara {

// The device's JSON form of a patient.

// Reads a patient object. Members that are missing keep their defaults (the device leaves out
// empty texts) and members the client does not know are skipped. A state or card name that is not
// one of the device's gives the first one, as on the device. Raises ClientError (BadReply) when
// the value is no object or a member has the wrong kind ("id" and "queueID" must be 32-bit integer
// numbers, the rest strings).
Patient patientFromJson(const JsonValue &object);

// Writes every member, empty texts included, so that the device takes every field.
JsonValue patientToJson(const Patient &patient);

// The device's names of the states and cards.
const char *patientStateName(PatientState state);
const char *cardKindName(CardKind card);

} // namespace kelvara
