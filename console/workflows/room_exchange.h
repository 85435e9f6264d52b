#pragma once
// Exchanges the name, description and colour of two rooms on the server.
// The server refuses a name that another room holds, so the first room moves
// to a temporary unique name before the second takes its name; when a step
// fails, the steps already done are undone in reverse order.
#include "console/toolkit/api_call.h"
#include "console/workflows/room_entry.h"

#include <QObject>

namespace console {

class RoomExchange : public QObject {
    Q_OBJECT
public:
    /// `first` and `second` as the grid held them at the drop; both carry ids.
    RoomExchange(ApiCall call, RoomEntry first, RoomEntry second, QObject* parent = nullptr);

    /// Sends the first update; finished() follows once every step is done.
    void start();

signals:
    /// `failure` is empty when both rooms hold each other's contents, else
    /// what went wrong and what was restored.
    void finished(const QString& failure);

private:
    struct Update {
        RoomEntry before;  // the room as it was before this update
        RoomEntry after;   // what the update sets
    };

    void sendNext();
    void stepDone(const ApiResult& result);
    void undoNext();
    void undoDone(const ApiResult& result);
    void send(const RoomEntry& room, std::function<void(ApiResult)> done);
    QString failureText() const;

    ApiCall m_call;
    RoomEntry m_first;
    RoomEntry m_second;
    QList<Update> m_plan;
    int m_next = 0;           // the next step of m_plan to send
    QString m_reason;         // why a step failed
    QList<RoomEntry> m_unrestored;
    QString m_undoReason;
};

/// Why a room update failed: the server's detail, its status, or no answer.
QString roomUpdateFailure(const ApiResult& result);
/// True for the statuses of an accepted room save (200, 201).
bool roomSaveAccepted(const ApiResult& result);

}  // namespace console
