/*
 * Swaps the contents of two rooms through a chain of asynchronous updates, one request at a time.
 * The constructor lays out three before/after steps; each answer either moves m_next forward or
 * turns the chain round to walk back over the accepted steps. Both directions share m_next and end
 * in finished().
 */
#include "console/workflows/room_exchange.h"

#include <QStringList>
#include <QUuid>

namespace console {

QString roomUpdateFailure(const ApiResult& result) {
    if (!result) return QStringLiteral("no answer from the server");
    const QString detail = result->detail();
    if (!detail.isEmpty()) return detail;
    return QStringLiteral("the server answered %1").arg(result->status);
}

bool roomSaveAccepted(const ApiResult& result) { return result && (result->status == 200 || result->status == 201); }

RoomExchange::RoomExchange(ApiCall call, RoomEntry first, RoomEntry second, QObject* parent)
    : QObject(parent), m_call(std::move(call)), m_first(std::move(first)), m_second(std::move(second)) {
    // Unique among all rooms, removed ones included, which the grid cannot see.
    RoomEntry staged = m_first;
    staged.name = QStringLiteral("%1 ⇄ %2").arg(m_first.name, QUuid::createUuid().toString(QUuid::Id128).left(12));
    RoomEntry firstTakesSecond = m_second;
    firstTakesSecond.id = m_first.id;
    RoomEntry secondTakesFirst = m_first;
    secondTakesFirst.id = m_second.id;
    // With names A and B and the temporary name T, the pair goes from (A, B) to (T, B), then (T,
    // A), then (B, A), so no step asks for a name the other room still holds.
    m_plan = {{m_first, staged}, {m_second, secondTakesFirst}, {staged, firstTakesSecond}};
}

void RoomExchange::start() { sendNext(); }

void RoomExchange::sendNext() {
    if (m_next == m_plan.size()) {
        emit finished(QString());
        return;
    }
    send(m_plan[m_next].after, [this](const ApiResult& result) { stepDone(result); });
}

void RoomExchange::stepDone(const ApiResult& result) {
    if (roomSaveAccepted(result)) {
        ++m_next;
        sendNext();
        return;
    }
    m_reason = roomUpdateFailure(result);
    undoNext();
}

// On entry m_next is one past the step to undo, so it is lowered before sending. After a failure
// at index 2, index 1 gives the second room its own name back, which frees the first room's name
// for index 0.
void RoomExchange::undoNext() {
    if (m_next == 0) {
        emit finished(failureText());
        return;
    }
    --m_next;
    send(m_plan[m_next].before, [this](const ApiResult& result) { undoDone(result); });
}

// A refused undo is recorded and the walk goes on, so the other room still gets its turn; the
// first refusal's reason is the one reported.
void RoomExchange::undoDone(const ApiResult& result) {
    if (!roomSaveAccepted(result)) {
        m_unrestored.append(m_plan[m_next].before);
        if (m_undoReason.isEmpty()) m_undoReason = roomUpdateFailure(result);
    }
    undoNext();
}

void RoomExchange::send(const RoomEntry& room, std::function<void(ApiResult)> done) {
    // Both rooms must carry an id, since it is dereferenced here to build the path.
    m_call(QStringLiteral("put"), QStringLiteral("/rooms/%1").arg(*room.id), ApiOptions{room.fields(), {}}, this,
           std::move(done));
}

QString RoomExchange::failureText() const {
    QString failed = QStringLiteral("Unable to exchange '%1' and '%2': %3").arg(m_first.name, m_second.name, m_reason);
    if (!failed.endsWith(u'.')) failed += u'.';
    if (m_unrestored.isEmpty()) return failed + QStringLiteral(" Both rooms are as they were.");
    QStringList names;
    for (const RoomEntry& room : m_unrestored) names.append(QStringLiteral("'%1'").arg(room.name));
    return failed + QStringLiteral(" Restoring %1 failed too (%2); correct it with Edit.")
                        .arg(names.join(QStringLiteral(" and ")), m_undoReason);
}

}  // namespace console
