#pragma once

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

// The outcome of one MQTT client operation. `code` is a libmosquitto result
// (MOSQ_ERR_SUCCESS is 0); `text` describes a failure in the words of the
// library, the resolver or the system (empty on success).
struct MqttResult
{
    int code = 0;
    QString text;
    // The system's error number behind MOSQ_ERR_ERRNO (0 otherwise).
    int error_number = 0;
    // After a failed TLS handshake: OpenSSL's verdict on the broker's
    // certificate (an X509_V_ERR_* code; 0, X509_V_OK, when the certificate
    // was not the reason).
    long certificate_error = 0;

    bool ok() const { return code == 0; }
    explicit operator bool() const { return ok(); }

    // A failure that the next attempt may not meet: the broker could not be
    // reached (refused, unreachable, dropped), or the TLS handshake with it
    // failed (a certificate that is not trusted or names another host). A
    // running network thread tries again by itself.
    bool is_transient() const;
};

// One received message, copied out of the library's buffers.
struct MqttMessage
{
    QByteArray topic;
    QByteArray payload;
    int qos = 0;
    bool retain = false;
};

class QRandomGenerator;

// A client id that every MQTT 3.1.1 broker must accept (1 to 23 characters
// of [0-9a-zA-Z]) and that another client, program or computer is unlikely
// to present: "sv" and 20 base-62 characters drawn from `random`.
QString random_client_id(QRandomGenerator &random);
// The same from the system's random source.
QString random_client_id();

// One MQTT 3.1.1 client (libmosquitto) with a network thread of its own.
//
// Threads: the owner creates, sets up, starts and destroys the client on one
// thread (the GUI thread). The handlers run on the network thread, except the
// connect-done handler and the error handler's calls for connect_async()'s
// later attempts (on that call's helper thread). A handler hands its
// work over (a queued call) and never waits for the owner's thread; it may
// call subscribe() and disconnect(), and never stops or destroys the client.
// Destroying the client silences the handlers first: once the destructor has
// begun, no handler starts, and it returns only after a running one has
// finished. No lock of the wrapper is held while a handler runs. The
// destructor sends no MQTT DISCONNECT: the connection simply ends, and the
// network thread ends with it.
//
// The wrapper prints nothing; every failure comes back as an MqttResult or
// through a handler, with its text.
class MqttClient
{
public:
    // flags and rc of the connection acknowledgement (rc 0: accepted).
    using ConnectHandler = std::function<void(MqttClient &client, int flags, int rc)>;
    using MessageHandler = std::function<void(MqttClient &client, const MqttMessage &message)>;
    // Success: asked for by disconnect(); a failure: the connection was lost,
    // with the reason (MOSQ_ERR_TLS: a TLS error, which the error handler
    // has reported already).
    using DisconnectHandler = std::function<void(MqttClient &client, const MqttResult &reason)>;
    // An error that the library reports only in its log, on the network
    // thread: above all a failed TLS handshake (code MOSQ_ERR_TLS, with the
    // certificate's verdict), which has no result code of its own, or a TLS
    // connection that broke after the broker's acknowledgement
    // (MOSQ_ERR_CONN_LOST). One
    // call per failure, with the library's first line about it. It also gets
    // the results of connect_async()'s attempts after its first, on its
    // helper thread.
    using ErrorHandler = std::function<void(MqttClient &client, const MqttResult &error)>;
    // The network thread has ended: for good after a TLS error (libmosquitto
    // gives up then), or after disconnect(). Called on the ending thread, as
    // its last act; after a TLS error, restart_loop() brings the connection
    // back.
    using LoopEndedHandler = std::function<void(MqttClient &client)>;
    // The result of the connect call that connect_async() made.
    using ConnectDoneHandler = std::function<void(MqttClient &client, const MqttResult &result)>;

    // An empty client id lets the broker assign one. The id must differ from
    // that of any other client that is to stay connected at the same time.
    explicit MqttClient(const QString &client_id = QString());
    ~MqttClient();

    MqttClient(const MqttClient &) = delete;
    MqttClient &operator=(const MqttClient &) = delete;

    // Whether the client could be created; every operation of a client that
    // could not returns this same failure.
    const MqttResult &creation() const;

    // ---- Set-up, before the client connects.

    // Sends user name and password (which may be empty) with each connect.
    MqttResult set_credentials(const QString &username, const QString &password);
    // TLS with the library's defaults: the broker's certificate is verified
    // against the platform's default trust store, the host name must match
    // it, no client certificate.
    MqttResult enable_tls();

    void set_connect_handler(ConnectHandler handler);
    void set_message_handler(MessageHandler handler);
    void set_disconnect_handler(DisconnectHandler handler);
    void set_error_handler(ErrorHandler handler);
    void set_loop_ended_handler(LoopEndedHandler handler);

    // ---- Connecting. Host names are looked up; an empty host and a port
    // outside 1 to 65535 are refused before anything is tried.

    // Starts the network thread, which from the first successful connect call
    // on makes the connection, and makes it again after a refusal or a drop.
    MqttResult start_loop();

    // The asynchronous connect: checks host and port at once (a failure is
    // returned, and `done` is not called), then makes the synchronous connect
    // call on a helper thread, so that a slow host-name lookup or handshake
    // never holds up the caller, and starts the network thread after it.
    // `done` gets the call's result (or the loop's failure to start). The
    // call waits for the TCP connection and the TLS handshake, so that a
    // refusal and a refused certificate come back as its result, with their
    // reason (the library's asynchronous connect leaves a refusal to the
    // keep-alive on Windows). After a first failure that is_transient() (a
    // broker that cannot be reached yet, a certificate that fails), the
    // helper thread calls again after 1 s, 4 s, then every 5 s, each failure
    // to the error handler, until a call succeeds and the network thread
    // starts; disconnect() and the destructor end the attempts. Do not start
    // the loop yourself.
    MqttResult connect_async(const QString &host, long long port, int keepalive_seconds, ConnectDoneHandler done);

    // The synchronous connect: waits for the host-name lookup, the TCP
    // connection and the sending of the connect request, not for the
    // acknowledgement. Start the loop afterwards to receive it. With TLS the
    // handshake may still be under way on return: a certificate that fails
    // then reaches the error handler, and the loop ends.
    MqttResult connect(const QString &host, long long port, int keepalive_seconds);

    // Asks for a clean end of the connection: sends DISCONNECT when connected
    // and makes no further connection attempt, so that the network thread
    // returns at its next turn. Safe inside a handler.
    MqttResult disconnect();

    // Ends the network thread and waits for it. Without `force`, call it after
    // disconnect() or once the loop has ended by itself. Never from a handler.
    MqttResult stop_loop(bool force = false);

    // After the loop-ended handler has been called: joins the ended thread
    // and starts a new one, which connects again by itself. Never from a
    // handler; call it on the owner's thread.
    MqttResult restart_loop();

    MqttResult subscribe(const QString &topic_filter, int qos);

private:
    struct Core;
    std::shared_ptr<Core> core;
};
