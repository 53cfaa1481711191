#pragma once

#include <QString>

#include <mutex>

struct MqttResult;

// Why a connection to the broker could not be made or kept, as the user is
// told it.
enum class ConnectionFailure {
    None,        // no failure, or one outside these (a host that cannot be looked up)
    Refused,     // nothing listens
    NoAnswer,    // time-out, no route, a broker that stopped answering
    Untrusted,   // certificate not issued by a trusted authority
    OtherHost,   // certificate for another host name
    NotValidNow, // certificate expired or not yet valid
    Tls,         // any other TLS failure
    Closed,      // the broker closed the connection, before or after its answer
};

// The failure behind a connect call's result, a TLS error (the client's
// error handler) or the reason of a lost connection (its disconnect handler).
ConnectionFailure connection_failure(const MqttResult &result);
// The failure in the user's words; empty for None.
QString failure_reason(ConnectionFailure failure);
// A lost connection's reason as a failure to report: a reason outside the
// failures (a protocol error) is the connection closed; success (nothing to
// report) for disconnect() itself and for the reasons that other handlers
// report (a TLS error, a refused acknowledgement).
MqttResult lost_connection(const MqttResult &reason);
// "<reason> (<the library's text>)", or the library's text alone for a
// failure outside the reasons.
QString described_failure(const MqttResult &result);

// The feed's lines about failed connections: the first failure after the
// start or after a working connection, and again only when the reason
// changes. Thread-safe: the failures come from the network thread and the
// connect call's helper thread.
class ConnectionReport
{
public:
    ConnectionReport(const QString &host, long long port);

    // A failed attempt (a connect call's result, or a TLS error): the line
    // to write, or a null string when there is none to write.
    QString failed(const MqttResult &result);
    // A lost connection: failed(lost_connection(reason)).
    QString dropped(const MqttResult &reason);
    // A connection was made: the next failure is written again.
    void connected();

private:
    const QString host;
    const long long port;
    std::mutex mutex;
    ConnectionFailure last_failure = ConnectionFailure::None;
};
