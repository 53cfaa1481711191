#include "credential_store.h"

#include <QEventLoop>
#include <QObject>

#include <qt5keychain/keychain.h>

#include <optional>
#include <utility>

namespace {

// The Windows backend ignores the service name, so the key alone must be unique.
const QString service_name = QStringLiteral("Sporvisaren");
const QString entry_key = QStringLiteral("Sporvisaren MQTT broker password");

// Stores asked for so far: a move begun before the latest of them stores nothing.
quint64 stores_asked = 0;

using JobDone = std::function<void(QKeychain::Job &)>;

// The job deletes itself once it has finished, never before: the store's
// answer (libsecret's callback) refers to it, however late it comes. The
// answer reaches `done` only while `context` exists.
void start_job(QKeychain::Job *job, QObject *context, JobDone done)
{
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(entry_key);
    QObject::connect(job, &QKeychain::Job::finished, context,
                     [done = std::move(done)](QKeychain::Job *finished) { done(*finished); });
    job->start();
}

CredentialResult result_of(const QKeychain::Job &job)
{
    CredentialResult result;
    switch (job.error()) {
    case QKeychain::NoError:
        result.status = CredentialResult::Ok;
        break;
    case QKeychain::EntryNotFound:
        result.status = CredentialResult::NotFound;
        break;
    default:
        result.status = CredentialResult::Unavailable;
        result.error = job.errorString();
        if (result.error.isEmpty())
            result.error = QStringLiteral("Fejl %1 fra nøgleringen").arg(static_cast<int>(job.error()));
        break;
    }
    return result;
}

void store_async(const QString &password, QObject *context, CredentialAnswer done)
{
    if (password.isEmpty()) {
        start_job(new QKeychain::DeletePasswordJob(service_name), context,
                  [done = std::move(done)](QKeychain::Job &job) {
                      CredentialResult result = result_of(job);
                      // Nothing to remove is what was asked for.
                      if (result.status == CredentialResult::NotFound)
                          result.status = CredentialResult::Ok;
                      done(result);
                  });
        return;
    }
    auto *job = new QKeychain::WritePasswordJob(service_name);
    job->setTextData(password);
    start_job(job, context, [done = std::move(done)](QKeychain::Job &finished) { done(result_of(finished)); });
}

// The nested event loop of a wait; docs/ARCHITECTURE.md says what runs in it.
CredentialResult wait_for(const std::function<void(QObject *, CredentialAnswer)> &ask)
{
    std::optional<CredentialResult> answer;
    QEventLoop loop;
    ask(&loop, [&answer, &loop](const CredentialResult &result) {
        answer = result;
        loop.quit();
    });
    if (!answer)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
    if (answer)
        return *answer;
    // The program is quitting, which ends every event loop; the loop, the
    // context of the call, goes now, so a late answer reaches nobody.
    CredentialResult none;
    none.error = QStringLiteral("intet svar fra nøgleringen, før programmet sluttede");
    return none;
}

} // namespace

void read_broker_password_entry_async(QObject *context, CredentialAnswer done)
{
    start_job(new QKeychain::ReadPasswordJob(service_name), context, [done = std::move(done)](QKeychain::Job &job) {
        CredentialResult result = result_of(job);
        if (result.status == CredentialResult::Ok)
            result.password = static_cast<QKeychain::ReadPasswordJob &>(job).textData();
        done(result);
    });
}

void move_broker_password_into_store_async(const QString &password, QObject *context, CredentialAnswer done)
{
    const quint64 asked_before = stores_asked;
    read_broker_password_entry_async(
        context, [password, context, asked_before, done = std::move(done)](const CredentialResult &entry) {
            // A store asked for meanwhile (a save of the settings page) came
            // after this in the store's queue and has the last word.
            if (stores_asked != asked_before) {
                CredentialResult later;
                later.status = CredentialResult::NotFound;
                done(later);
                return;
            }
            if (entry.status != CredentialResult::NotFound) {
                CredentialResult result = entry;
                result.password.clear();
                done(result);
                return;
            }
            // Started here, within the answer, so that it is queued before
            // any store asked for later.
            store_async(password, context, done);
        });
}

CredentialResult read_broker_password_entry()
{
    return wait_for(
        [](QObject *context, CredentialAnswer done) { read_broker_password_entry_async(context, std::move(done)); });
}

CredentialResult store_broker_password_entry(const QString &password)
{
    ++stores_asked;
    return wait_for(
        [&password](QObject *context, CredentialAnswer done) { store_async(password, context, std::move(done)); });
}
