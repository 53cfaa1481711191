#include "mqtt_client.h"

#include "mqtt_platform.h"
#include "thread_cancel.h"
#include "thread_end.h"
#include "tls_trust.h"

#include <QRandomGenerator>

#include <mosquitto.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace {

// The pauses between connection attempts: the first, growing with the square
// of the attempt's number up to the last.
constexpr int reconnect_delay_seconds = 1;
constexpr int reconnect_delay_max_seconds = 5;

// The pauses of a connect_async() helper thread between its attempts, ended
// by disconnect() and the destructor. Shared with the helper, which holds no
// reference to the client while it pauses: a client destroyed then is
// destroyed at once, on its owner's thread, not later on the helper's.
class AttemptPauses
{
public:
    // The pause before attempt `attempt` (1, 2...) after a failed first
    // connect call, as the network thread spaces its reconnects: 1 s, 4 s,
    // then every 5 s. False when the attempts have ended meanwhile.
    bool pause_before(int attempt)
    {
        const int step = std::min(attempt, reconnect_delay_max_seconds);
        const int seconds = std::min(reconnect_delay_max_seconds, reconnect_delay_seconds * step * step);
        std::unique_lock<std::mutex> lock(mutex);
        return !wake.wait_for(lock, std::chrono::seconds(seconds), [this] { return ended; });
    }

    void end()
    {
        {
            const std::lock_guard<std::mutex> lock(mutex);
            ended = true;
        }
        wake.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable wake;
    bool ended = false;
};

// Set while this thread is inside one of our calls into the library, so that
// log lines written meanwhile are known to come from that call (and are kept
// as its error text), not from the network thread. Plain values only: a
// thread_local object with a destructor corrupts the heap as the thread ends
// with MinGW's GCC 12 runtime; the text lives in the outermost scope.
thread_local int api_depth = 0;
thread_local QString *api_error_log = nullptr;
// The certificate's verdict of a TLS handshake that failed inside that call.
thread_local long api_certificate_error = X509_V_OK;
// Set by the host-name line of a failed handshake, for the OpenSSL line that
// ends the same failure.
thread_local bool host_name_failed = false;
// Set on the network thread once a TLS failure has gone to the error
// handler, for the lost connection that follows it.
thread_local bool tls_failure_delivered = false;

// How the library writes OpenSSL's error queue: one line per entry, numbered
// from 0, after every failed TLS operation.
const char *const openssl_error = "OpenSSL Error[";
const char *const first_openssl_error = "OpenSSL Error[0]";

bool starts_with(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

class ApiScope
{
public:
    ApiScope()
    {
        if (api_depth++ == 0) {
            api_error_log = &error_log;
            api_certificate_error = X509_V_OK;
        }
    }
    ~ApiScope()
    {
        if (--api_depth == 0)
            api_error_log = nullptr;
    }
    ApiScope(const ApiScope &) = delete;
    ApiScope &operator=(const ApiScope &) = delete;

private:
    QString error_log;
};

MqttResult make_result(int rc, int error_number)
{
    MqttResult result;
    result.code = rc;
    switch (rc) {
    case MOSQ_ERR_SUCCESS:
        break;
    case MOSQ_ERR_ERRNO:
        result.error_number = error_number;
        result.text = qt_error_string(error_number);
        break;
    case MOSQ_ERR_EAI:
        result.text = resolver_error_text(error_number);
        break;
    default:
        result.text = QString::fromUtf8(mosquitto_strerror(rc));
        if (rc == MOSQ_ERR_TLS && api_error_log && !api_error_log->isEmpty())
            result.text += QStringLiteral(" ") + *api_error_log;
        if (rc == MOSQ_ERR_TLS)
            result.certificate_error = api_certificate_error;
        break;
    }
    return result;
}

// The result of a connect call. A handshake that failed without a word from
// OpenSSL was cut off by the peer (a listener without TLS resets on the first
// bytes): the connection closed, as the network thread reports the same end
// when the handshake fails there (libmosquitto 2.0.21 does it in either).
MqttResult connect_result(int rc, int error_number)
{
    MqttResult result = make_result(rc, error_number);
    if (rc == MOSQ_ERR_TLS && api_error_log && api_error_log->isEmpty() && result.certificate_error == X509_V_OK)
        return {MOSQ_ERR_CONN_LOST, QString::fromUtf8(mosquitto_strerror(MOSQ_ERR_CONN_LOST))};
    return result;
}

// The reason handed to the disconnect handler; `error_number` is errno as
// the library left it.
MqttResult disconnect_reason(int rc, int error_number)
{
    // The library's failed TLS reads end with EPROTO; the error handler has
    // had the details, unless OpenSSL had none (a bare end of the stream).
    const bool reported = std::exchange(tls_failure_delivered, false);
    if (rc == MOSQ_ERR_SUCCESS)
        return {};
    if (rc == MOSQ_ERR_ERRNO && reported)
        return {MOSQ_ERR_TLS, QString::fromUtf8(mosquitto_strerror(MOSQ_ERR_TLS))};
    if (rc == MOSQ_ERR_ERRNO && error_number == EPROTO)
        return {MOSQ_ERR_CONN_LOST, QString::fromUtf8(mosquitto_strerror(MOSQ_ERR_CONN_LOST))};
    if (rc == MOSQ_ERR_ERRNO)
        return {rc, qt_error_string(error_number), error_number};
    return {rc, QString::fromUtf8(mosquitto_strerror(rc))};
}

// One failure from the library's TLS error lines: the host-name line (if
// any) and the first OpenSSL line make one, with the certificate's verdict
// read from the connection while it still exists; the later OpenSSL lines
// of the same failure make none (null). On a connection that the broker had
// acknowledged, a failure is the connection lost.
std::optional<MqttResult> tls_failure(mosquitto *handle, const char *text, bool acknowledged)
{
    if (std::strcmp(text, host_name_failed_line) == 0) {
        host_name_failed = true;
        return std::nullopt;
    }
    if (starts_with(text, openssl_error) && !starts_with(text, first_openssl_error))
        return std::nullopt;
    MqttResult failure{MOSQ_ERR_TLS, QString::fromUtf8(text)};
    if (starts_with(text, first_openssl_error)) {
        const auto *ssl = handle ? static_cast<const SSL *>(mosquitto_ssl_get(handle)) : nullptr;
        if (host_name_failed) {
            failure.text = QString::fromLatin1(host_name_failed_line);
            failure.certificate_error = X509_V_ERR_HOSTNAME_MISMATCH;
        } else if (acknowledged) {
            failure.code = MOSQ_ERR_CONN_LOST;
        } else if (ssl) {
            failure.certificate_error = SSL_get_verify_result(ssl);
        }
        host_name_failed = false;
    }
    return failure;
}

MqttResult check_address(const QString &host, long long port)
{
    if (host.isEmpty())
        return {MOSQ_ERR_INVAL, QStringLiteral("Ingen vært angivet")};
    if (port < 1 || port > 65535)
        return {MOSQ_ERR_INVAL, QStringLiteral("Ugyldigt portnummer %1 (tilladt: 1 til 65535)").arg(port)};
    return {};
}

// Notices the end of a network thread. The library's thread function returns
// for good after a TLS error, with no callback; the watch of a thread that
// has served the client runs as the thread ends (thread_end.h), and owns
// itself from then on.
struct LoopThreadWatch;
// This thread's watch, or null; freed by the thread's end, not by this pointer.
thread_local LoopThreadWatch *loop_thread_watch = nullptr;

struct LoopThreadWatch
{
    std::weak_ptr<void> target;
    void (*ending)(void *target) = nullptr;

    static void thread_ended(void *watch)
    {
        const std::unique_ptr<LoopThreadWatch> self(static_cast<LoopThreadWatch *>(watch));
        loop_thread_watch = nullptr;
        if (const std::shared_ptr<void> alive = self->target.lock())
            self->ending(alive.get());
    }
};

} // namespace

QString random_client_id(QRandomGenerator &random)
{
    static const char digits[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
    constexpr int random_characters = 20;
    QString id = QStringLiteral("sv");
    for (int i = 0; i < random_characters; ++i)
        id += QLatin1Char(digits[random.bounded(62)]);
    return id;
}

QString random_client_id()
{
    return random_client_id(*QRandomGenerator::system());
}

bool MqttResult::is_transient() const
{
    return code == MOSQ_ERR_ERRNO || code == MOSQ_ERR_NO_CONN || code == MOSQ_ERR_CONN_LOST || code == MOSQ_ERR_TLS;
}

struct MqttClient::Core : std::enable_shared_from_this<MqttClient::Core>
{
    MqttClient *owner = nullptr;
    mosquitto *handle = nullptr;
    MqttResult creation;

    // Guards the handlers, `owner`, `shutting_down` and `running`. Never held
    // while a handler runs: a handler may call into the library, which holds
    // its own locks while it calls us back.
    std::mutex mutex;
    // Signalled when `running` drops to zero, for the destructor's wait.
    std::condition_variable idle;
    bool shutting_down = false;
    int running = 0;
    std::atomic<bool> loop_ended{false};
    // Held while the network thread is started or stopped: a connect_async()
    // helper thread starts it, and the destructor must not miss that start.
    std::mutex loop_mutex;
    bool loop_stopped_for_good = false;
    // Those of the latest connect_async(). A mutex of its own, since
    // disconnect() may run on the network thread that stop_loop() joins.
    std::mutex attempts_mutex;
    std::shared_ptr<AttemptPauses> attempts = std::make_shared<AttemptPauses>();
    // Whether the broker has acknowledged the connection that is up.
    std::atomic<bool> acknowledged{false};

    ConnectHandler connect_handler;
    MessageHandler message_handler;
    DisconnectHandler disconnect_handler;
    ErrorHandler error_handler;
    LoopEndedHandler loop_ended_handler;

    void end_attempts()
    {
        std::shared_ptr<AttemptPauses> latest;
        {
            const std::lock_guard<std::mutex> lock(attempts_mutex);
            latest = attempts;
        }
        latest->end();
    }

    // One connect call, and the start of the network thread after a
    // successful one (unless the client is being destroyed).
    MqttResult connect_once(const QByteArray &host, int port, int keepalive_seconds)
    {
        {
            ApiScope scope;
            const int rc = mosquitto_connect(handle, host.constData(), port, keepalive_seconds);
            MqttResult result = connect_result(rc, errno);
            if (!result)
                return result;
        }
        const std::lock_guard<std::mutex> lock(loop_mutex);
        if (loop_stopped_for_good)
            return {};
        ApiScope scope;
        loop_ended = false;
        const int rc = mosquitto_loop_start(handle);
        return make_result(rc, errno);
    }

    ~Core()
    {
        if (handle) {
            ApiScope scope;
            mosquitto_destroy(handle);
        }
    }

    // Calls `call(handler, owner)` with a copy of `handler` (read under the
    // lock), unless the client is shutting down or the handler is empty. A
    // handler's exception never travels into the library.
    template <typename Handler, typename Call> void deliver(const Handler &handler, Call &&call)
    {
        Handler copy;
        MqttClient *client = nullptr;
        try {
            std::lock_guard<std::mutex> lock(mutex);
            if (shutting_down || !handler)
                return;
            copy = handler;
            client = owner;
            ++running;
        } catch (...) {
            return;
        }
        try {
            call(copy, *client);
        } catch (...) {
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (--running == 0)
            idle.notify_all();
    }

    // Called by the owner's destructor: no handler starts from now on, and
    // the call returns once every running one has returned.
    void silence()
    {
        std::unique_lock<std::mutex> lock(mutex);
        shutting_down = true;
        owner = nullptr;
        connect_handler = nullptr;
        message_handler = nullptr;
        disconnect_handler = nullptr;
        error_handler = nullptr;
        loop_ended_handler = nullptr;
        idle.wait(lock, [this] { return running == 0; });
    }

    // Called by the library on its network thread; any call made from inside
    // one of our own calls comes from that call's thread instead.
    void note_loop_thread()
    {
        if (api_depth > 0 || (loop_thread_watch && !loop_thread_watch->target.expired()))
            return;
        std::weak_ptr<Core> self = weak_from_this();
        if (self.expired())
            return; // the client is being destroyed
        if (!loop_thread_watch) {
            auto watch = std::make_unique<LoopThreadWatch>();
            if (!call_when_thread_ends(&LoopThreadWatch::thread_ended, watch.get()))
                return;
            loop_thread_watch = watch.release();
        }
        loop_thread_watch->target = self;
        loop_thread_watch->ending = [](void *target) { static_cast<Core *>(target)->loop_thread_ending(); };
    }

    void loop_thread_ending()
    {
        loop_ended = true;
        deliver(loop_ended_handler, [](const LoopEndedHandler &handler, MqttClient &client) { handler(client); });
    }

    static void on_connect(mosquitto *, void *obj, int rc, int flags)
    {
        CancellationHeldOff held_off;
        auto *core = static_cast<Core *>(obj);
        core->note_loop_thread();
        core->acknowledged = rc == 0;
        core->deliver(core->connect_handler,
                      [&](const ConnectHandler &handler, MqttClient &client) { handler(client, flags, rc); });
    }

    static void on_message(mosquitto *, void *obj, const mosquitto_message *message)
    {
        CancellationHeldOff held_off;
        auto *core = static_cast<Core *>(obj);
        core->note_loop_thread();
        if (!message)
            return;
        core->deliver(core->message_handler, [&](const MessageHandler &handler, MqttClient &client) {
            MqttMessage copy;
            if (message->topic)
                copy.topic = QByteArray(message->topic);
            if (message->payload && message->payloadlen > 0)
                copy.payload = QByteArray(static_cast<const char *>(message->payload), message->payloadlen);
            copy.qos = message->qos;
            copy.retain = message->retain;
            handler(client, copy);
        });
    }

    static void on_disconnect(mosquitto *, void *obj, int rc)
    {
        const int error_number = errno;
        CancellationHeldOff held_off;
        auto *core = static_cast<Core *>(obj);
        core->note_loop_thread();
        core->acknowledged = false;
        core->deliver(core->disconnect_handler, [&](const DisconnectHandler &handler, MqttClient &client) {
            handler(client, disconnect_reason(rc, error_number));
        });
    }

    static void on_log(mosquitto *handle, void *obj, int level, const char *text)
    {
        CancellationHeldOff held_off;
        auto *core = static_cast<Core *>(obj);
        if (api_depth == 0)
            core->note_loop_thread();
        if (level != MOSQ_LOG_ERR || !text)
            return;
        if (api_depth > 0) {
            // The first line is the call's error text; the verdict is its result's.
            if (api_error_log && api_error_log->isEmpty())
                *api_error_log = QString::fromUtf8(text);
            const std::optional<MqttResult> failure = tls_failure(handle, text, false);
            if (failure && failure->certificate_error != X509_V_OK)
                api_certificate_error = failure->certificate_error;
            return;
        }
        const std::optional<MqttResult> failure = tls_failure(handle, text, core->acknowledged);
        if (!failure)
            return;
        tls_failure_delivered = true;
        core->deliver(core->error_handler,
                      [&](const ErrorHandler &handler, MqttClient &client) { handler(client, *failure); });
    }
};

MqttClient::MqttClient(const QString &client_id) : core(std::make_shared<Core>())
{
    static std::once_flag library_ready;
    std::call_once(library_ready, [] { mosquitto_lib_init(); });

    core->owner = this;
    const QByteArray id = client_id.toUtf8();
    ApiScope scope;
    errno = 0;
    core->handle = mosquitto_new(client_id.isEmpty() ? nullptr : id.constData(), true, core.get());
    if (!core->handle) {
        core->creation = make_result(MOSQ_ERR_ERRNO, errno ? errno : ENOMEM);
        return;
    }
    mosquitto_int_option(core->handle, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    // After a refusal or a drop: 1 s, then 4 s, then every 5 s.
    mosquitto_reconnect_delay_set(core->handle, reconnect_delay_seconds, reconnect_delay_max_seconds, true);
    mosquitto_connect_with_flags_callback_set(core->handle, &Core::on_connect);
    mosquitto_message_callback_set(core->handle, &Core::on_message);
    mosquitto_disconnect_callback_set(core->handle, &Core::on_disconnect);
    mosquitto_log_callback_set(core->handle, &Core::on_log);
}

MqttClient::~MqttClient()
{
    core->silence();
    core->end_attempts();
    // Ends the network thread first, waking it from its wait for the socket:
    // winpthreads' cancellation cannot interrupt select(), so the destroy
    // below would wait out the keep-alive. Sends no DISCONNECT either.
    if (core->handle) {
        const std::lock_guard<std::mutex> lock(core->loop_mutex);
        core->loop_stopped_for_good = true;
        ApiScope scope;
        mosquitto_loop_stop(core->handle, true);
    }
    // Destroys the handle (closing the connection without DISCONNECT and
    // ending the network thread), unless a connect call is still under way
    // on its helper thread: then that thread does it when the call returns.
    core.reset();
}

const MqttResult &MqttClient::creation() const
{
    return core->creation;
}

MqttResult MqttClient::set_credentials(const QString &username, const QString &password)
{
    if (!core->handle)
        return core->creation;
    ApiScope scope;
    const int rc =
        mosquitto_username_pw_set(core->handle, username.toUtf8().constData(), password.toUtf8().constData());
    return make_result(rc, errno);
}

MqttResult MqttClient::enable_tls()
{
    if (!core->handle)
        return core->creation;
    ApiScope scope;
    int rc = use_default_trust(
        core->handle, [](void *context, const char *text) { Core::on_log(nullptr, context, MOSQ_LOG_ERR, text); },
        core.get());
    if (rc == MOSQ_ERR_SUCCESS)
        rc = mosquitto_tls_insecure_set(core->handle, false);
    return make_result(rc, errno);
}

void MqttClient::set_connect_handler(ConnectHandler handler)
{
    std::lock_guard<std::mutex> lock(core->mutex);
    core->connect_handler = std::move(handler);
}

void MqttClient::set_message_handler(MessageHandler handler)
{
    std::lock_guard<std::mutex> lock(core->mutex);
    core->message_handler = std::move(handler);
}

void MqttClient::set_disconnect_handler(DisconnectHandler handler)
{
    std::lock_guard<std::mutex> lock(core->mutex);
    core->disconnect_handler = std::move(handler);
}

void MqttClient::set_error_handler(ErrorHandler handler)
{
    std::lock_guard<std::mutex> lock(core->mutex);
    core->error_handler = std::move(handler);
}

void MqttClient::set_loop_ended_handler(LoopEndedHandler handler)
{
    std::lock_guard<std::mutex> lock(core->mutex);
    core->loop_ended_handler = std::move(handler);
}

MqttResult MqttClient::start_loop()
{
    if (!core->handle)
        return core->creation;
    ApiScope scope;
    core->loop_ended = false;
    const int rc = mosquitto_loop_start(core->handle);
    return make_result(rc, errno);
}

MqttResult MqttClient::connect_async(const QString &host, long long port, int keepalive_seconds,
                                     ConnectDoneHandler done)
{
    if (!core->handle)
        return core->creation;
    MqttResult checked = check_address(host, port);
    if (!checked)
        return checked;
    std::shared_ptr<AttemptPauses> attempts = std::make_shared<AttemptPauses>();
    {
        const std::lock_guard<std::mutex> lock(core->attempts_mutex);
        core->attempts = attempts;
    }
    try {
        std::thread([client = std::weak_ptr<Core>(core), attempts, host = host.toUtf8(), port = static_cast<int>(port),
                     keepalive_seconds, done = std::move(done)] {
            MqttResult result;
            {
                const std::shared_ptr<Core> core = client.lock();
                if (!core)
                    return;
                result = core->connect_once(host, port, keepalive_seconds);
                core->deliver(done,
                              [&](const ConnectDoneHandler &handler, MqttClient &owner) { handler(owner, result); });
            }
            if (result || !result.is_transient())
                return;
            // A connect call that failed may leave the handle in a state that
            // the network thread waits on for ever (libmosquitto 2.0.21 after a
            // failed handshake), so the attempts go on here until one succeeds,
            // whatever the later reasons, as the network thread's would.
            for (int attempt = 1;; ++attempt) {
                if (!attempts->pause_before(attempt))
                    return;
                const std::shared_ptr<Core> core = client.lock();
                if (!core)
                    return;
                result = core->connect_once(host, port, keepalive_seconds);
                if (result)
                    return;
                core->deliver(core->error_handler,
                              [&](const ErrorHandler &handler, MqttClient &owner) { handler(owner, result); });
            }
        }).detach();
    } catch (const std::system_error &error) {
        return {MOSQ_ERR_ERRNO, QString::fromLocal8Bit(error.what())};
    }
    return {};
}

MqttResult MqttClient::connect(const QString &host, long long port, int keepalive_seconds)
{
    if (!core->handle)
        return core->creation;
    MqttResult checked = check_address(host, port);
    if (!checked)
        return checked;
    ApiScope scope;
    const int rc =
        mosquitto_connect(core->handle, host.toUtf8().constData(), static_cast<int>(port), keepalive_seconds);
    return connect_result(rc, errno);
}

MqttResult MqttClient::disconnect()
{
    if (!core->handle)
        return core->creation;
    core->end_attempts();
    ApiScope scope;
    const int rc = mosquitto_disconnect(core->handle);
    return make_result(rc, errno);
}

MqttResult MqttClient::stop_loop(bool force)
{
    if (!core->handle)
        return core->creation;
    const std::lock_guard<std::mutex> lock(core->loop_mutex);
    ApiScope scope;
    const int rc = mosquitto_loop_stop(core->handle, force);
    core->loop_ended = false;
    return make_result(rc, errno);
}

MqttResult MqttClient::restart_loop()
{
    if (!core->handle)
        return core->creation;
    if (!core->loop_ended)
        return {MOSQ_ERR_INVAL, QStringLiteral("Netværkstråden kører endnu")};
    const std::lock_guard<std::mutex> lock(core->loop_mutex);
    ApiScope scope;
    // libmosquitto 2.0.11 refuses to start a loop whose thread has ended by
    // itself until that thread has been joined; later versions have joined
    // it already and answer MOSQ_ERR_INVAL here, which is no failure.
    mosquitto_loop_stop(core->handle, false);
    core->loop_ended = false;
    const int rc = mosquitto_loop_start(core->handle);
    return make_result(rc, errno);
}

MqttResult MqttClient::subscribe(const QString &topic_filter, int qos)
{
    if (!core->handle)
        return core->creation;
    ApiScope scope;
    const int rc = mosquitto_subscribe(core->handle, nullptr, topic_filter.toUtf8().constData(), qos);
    return make_result(rc, errno);
}
