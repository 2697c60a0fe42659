#pragma once

#include "common/JsonValue.h"
#include "patients/PatientList.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kelvara::sim {

// The simulator's patient list together with the one lock that guards the list and its patients.
// The window, the request service and the other views share one register; every operation holds the
// lock from start to end, so readers never see half an update. The lock is not recursive: a function
// given to withLock must not call back into the register, and nothing that waits for the main thread
// or for the network may run under it.
//
// Each patient keeps its texts (its JSON object, in UTF-8 and in the 7-bit reply encoding, and its
// hash text), made when it is added or changed. The list's hash and its PATIENTLIST reply are made
// from those texts at most once per version of the list (the version goes up under the lock at every
// change), outside the lock: an unchanged list costs nothing per request, a changed one costs one
// pass over the kept texts, and a reader always gets the texts of a list that existed.
//
// The list's hash text is also kept joined, in pieces of a few hundred patients: the hash then reads
// long runs of memory instead of one small text per patient, which at 100,000 patients took more
// than twice the time of the MD5 itself. A change marks its piece, which is joined again (a few tens
// of kilobytes) when the hash is next made.
class PatientRegister
{
public:
    PatientRegister();
    ~PatientRegister();

    PatientRegister(const PatientRegister &) = delete;
    PatientRegister &operator=(const PatientRegister &) = delete;

    // Runs `f(const TPacientList&)` under the lock and returns what it returns, for a consistent read
    // such as the grid's refill. References into the list must not be kept past the call.
    template <typename F> decltype(auto) withLock(F &&f) const
    {
        std::lock_guard lock(m_mutex);
        return std::forward<F>(f)(std::as_const(m_patients));
    }

    // Appends `patient` at the end of the list and gives its full JSON object.
    JsonValue add(TPacient patient);

    // Applies a client's patient object to the first patient with the id `id` (which the caller read
    // from the object's "id" member). No such patient: no value. Otherwise the object is applied to a
    // copy, and the copy replaces the patient only when every member was taken, so a failing object
    // changes nothing. Gives the updated patient's full JSON object, and in `before` (when given) its
    // full object before the update. Raises std::runtime_error when a member fails.
    std::optional<JsonValue> applyUpdate(std::int32_t id, const JsonValue &patientObject, JsonValue *before = nullptr);

    // Removes the first patient with the id `id` and gives it as it was; nothing when no patient
    // has the id.
    std::optional<TPacient> remove(std::int32_t id);

    // The list becomes `patients`, in their order, as they are.
    void replaceAll(const std::vector<TPacient> &patients);

    // Copies of every patient, in list order.
    std::vector<TPacient> snapshot() const;
    std::size_t count() const;
    // The largest id in the list; nothing when it is empty.
    std::optional<std::int32_t> maxId() const;

    // The full JSON object of every patient, in list order.
    JsonValue patientsArray() const;

    // The list hash.
    std::string hash();

    // The bytes of the PATIENTLIST reply on TCP: {"type":"PATIENTLIST","patients":[...]} with every
    // character above U+007F as "?".
    std::shared_ptr<const std::string> listReply();

    // The same message in UTF-8.
    std::shared_ptr<const std::string> listText();

private:
    struct PatientTexts;
    struct CachedText {
        std::uint64_t version = 0;
        std::shared_ptr<const std::string> text;
    };
    using TextsSnapshot = std::vector<std::shared_ptr<const PatientTexts>>;
    using HashPieces = std::vector<std::shared_ptr<const std::string>>;

    static std::shared_ptr<const PatientTexts> textsOf(const TPacient &patient);
    // What a list text is made from, taken under the lock.
    TextsSnapshot takeTexts();
    HashPieces takeHashPieces();
    // Marks the hash piece of the patient at `index` to be joined again; caller holds m_mutex.
    void changedHashText(std::size_t index);
    template <typename Snapshot>
    std::shared_ptr<const std::string> cached(
        CachedText PatientRegister::*slot, Snapshot (PatientRegister::*take)(), std::string (*build)(const Snapshot &));

    mutable std::mutex m_mutex;
    TPacientList m_patients;
    TextsSnapshot m_texts; // parallel to m_patients
    HashPieces m_hashPieces; // the hash texts of m_texts joined by pieces; empty pointer: to be joined
    std::uint64_t m_version = 1;
    CachedText m_hash;
    CachedText m_listReply;
    CachedText m_listText;

    // Held while a list text is made, so that readers of a changed list wait for one builder
    // instead of each making the same text. Never held together with m_mutex while waiting.
    std::mutex m_buildMutex;
};

} // namespace kelvara::sim
