/*
 * Reads, writes and removes one password through QtKeychain jobs, each made to look synchronous.
 * The two public functions build a job on the stack, pass it through run_job, which waits for its
 * end, and then through result_of, which turns the job's error into a status.
 */
#include "credential_store.h"

#include <QEventLoop>

#include <qt5keychain/keychain.h>

namespace {

// The Windows backend ignores the service name, so the key alone must be unique.
const QString service_name = QStringLiteral("Sporvisaren");
const QString entry_key = QStringLiteral("Sporvisaren MQTT broker password");

void run_job(QKeychain::Job &job)
{
    // The jobs are stack objects of the callers; a job left to delete itself would free memory it
    // does not own.
    job.setAutoDelete(false);
    job.setInsecureFallback(false);
    job.setKey(entry_key);
    bool finished = false;
    QEventLoop loop;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&finished, &loop] {
        finished = true;
        loop.quit();
    });
    job.start();
    // A job that finishes inside start() calls quit before the loop runs, where it has no effect;
    // without this test exec would then wait forever.
    if (!finished)
        loop.exec(QEventLoop::ExcludeUserInputEvents);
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
        // Keeps Unavailable from ever coming with an empty description.
        if (result.error.isEmpty())
            result.error = QStringLiteral("Fejl %1 fra nøgleringen").arg(static_cast<int>(job.error()));
        break;
    }
    return result;
}

} // namespace

CredentialResult read_broker_password_entry()
{
    QKeychain::ReadPasswordJob job(service_name);
    run_job(job);
    CredentialResult result = result_of(job);
    if (result.status == CredentialResult::Ok)
        result.password = job.textData();
    return result;
}

CredentialResult store_broker_password_entry(const QString &password)
{
    if (password.isEmpty()) {
        QKeychain::DeletePasswordJob job(service_name);
        run_job(job);
        CredentialResult result = result_of(job);
        // Nothing to remove is what was asked for.
        if (result.status == CredentialResult::NotFound)
            result.status = CredentialResult::Ok;
        return result;
    }
    QKeychain::WritePasswordJob job(service_name);
    job.setTextData(password);
    run_job(job);
    return result_of(job);
}
