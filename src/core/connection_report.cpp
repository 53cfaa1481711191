/*
 * Sorts the results of the MQTT library into a few failure reasons with a Danish text for each,
 * and decides when a failed connection deserves a line. A result passes through
 * connection_failure, which hands TLS errors on to the certificate sorting; failure_reason and
 * described_failure then word it. A lost connection is first reshaped by lost_connection and then
 * takes the same path as a failed attempt. ConnectionReport remembers the last reason under its
 * mutex, so a retry loop that keeps failing alike gives one line until connected() clears it.
 */
#include "connection_report.h"

#include "mqtt_client.h"
#include "mqtt_platform.h"

#include <mosquitto.h>
#include <openssl/x509_vfy.h>

namespace {

ConnectionFailure certificate_failure(long verdict)
{
    switch (verdict) {
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
    case X509_V_ERR_CERT_UNTRUSTED:
    case X509_V_ERR_CERT_REJECTED:
        return ConnectionFailure::Untrusted;
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return ConnectionFailure::OtherHost;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return ConnectionFailure::NotValidNow;
    // Also taken when the verdict names no certificate fault, as when the handshake itself fails.
    default:
        return ConnectionFailure::Tls;
    }
}

} // namespace

ConnectionFailure connection_failure(const MqttResult &result)
{
    // error_number is consulted for MOSQ_ERR_ERRNO alone, and certificate_error for MOSQ_ERR_TLS
    // alone.
    switch (result.code) {
    case MOSQ_ERR_ERRNO:
        if (is_connection_refused(result.error_number))
            return ConnectionFailure::Refused;
        if (is_no_answer(result.error_number))
            return ConnectionFailure::NoAnswer;
        if (is_connection_closed(result.error_number))
            return ConnectionFailure::Closed;
        return ConnectionFailure::None;
    case MOSQ_ERR_TLS:
        return certificate_failure(result.certificate_error);
    case MOSQ_ERR_CONN_LOST:
        return ConnectionFailure::Closed;
    case MOSQ_ERR_KEEPALIVE:
        return ConnectionFailure::NoAnswer;
    default:
        return ConnectionFailure::None;
    }
}

QString failure_reason(ConnectionFailure failure)
{
    switch (failure) {
    case ConnectionFailure::None:
        break;
    case ConnectionFailure::Refused:
        return QStringLiteral("forbindelsen blev afvist");
    case ConnectionFailure::NoAnswer:
        return QStringLiteral("intet svar");
    case ConnectionFailure::Untrusted:
        return QStringLiteral("certifikatet er ikke udstedt af en betroet myndighed");
    case ConnectionFailure::OtherHost:
        return QStringLiteral("certifikatet gælder for et andet værtsnavn");
    case ConnectionFailure::NotValidNow:
        return QStringLiteral("certifikatet er udløbet eller endnu ikke gyldigt");
    case ConnectionFailure::Tls:
        return QStringLiteral("TLS-forbindelsen mislykkedes");
    case ConnectionFailure::Closed:
        return QStringLiteral("forbindelsen blev lukket");
    }
    return QString();
}

MqttResult lost_connection(const MqttResult &reason)
{
    if (reason.code == MOSQ_ERR_TLS || reason.code == MOSQ_ERR_CONN_REFUSED)
        return {};
    // Only the code is replaced, so the line still carries the library's own text:
    // MOSQ_ERR_PROTOCOL becomes MOSQ_ERR_CONN_LOST and is reported as Closed.
    MqttResult lost = reason;
    if (!reason.ok() && connection_failure(reason) == ConnectionFailure::None)
        lost.code = MOSQ_ERR_CONN_LOST;
    return lost;
}

QString described_failure(const MqttResult &result)
{
    const ConnectionFailure failure = connection_failure(result);
    if (failure == ConnectionFailure::None)
        return result.text;
    return QStringLiteral("%1 (%2)").arg(failure_reason(failure), result.text);
}

ConnectionReport::ConnectionReport(const QString &host, long long port) : host(host), port(port) {}

QString ConnectionReport::failed(const MqttResult &result)
{
    const ConnectionFailure failure = connection_failure(result);
    // Leaves last_failure as it was: Refused, None, Refused gives one line.
    if (failure == ConnectionFailure::None)
        return QString();
    // Held over both the comparison and the update, so two threads with the same failure give one
    // line between them.
    const std::lock_guard<std::mutex> lock(mutex);
    // Refused, Refused, NoAnswer, Refused gives three lines.
    if (failure == last_failure)
        return QString();
    last_failure = failure;
    // A single arg call fills all three places at once, so a percent sign in the host or the
    // library's text is not taken for a placeholder.
    return QStringLiteral("[MQTT] Ingen forbindelse til %1:%2: %3")
        .arg(host, QString::number(port), described_failure(result));
}

QString ConnectionReport::dropped(const MqttResult &reason)
{
    return failed(lost_connection(reason));
}

void ConnectionReport::connected()
{
    const std::lock_guard<std::mutex> lock(mutex);
    last_failure = ConnectionFailure::None;
}
