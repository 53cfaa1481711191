#include "thread_cancel.h"

#include <QtTest>

#include <pthread.h>

namespace {

// A thread that is cancelled while it is inside `depth` nested
// CancellationHeldOff scopes, as the network thread is when the library ends
// it during a handler that calls back into the library. Every step is
// ordered by a condition, none by time: the thread says it is inside, waits
// (a cancellation point) until the cancel has been sent, passes another
// cancellation point in each scope as it leaves it, and last one outside all
// of them, where the cancel must take effect.
struct CancelledThread
{
    explicit CancelledThread(int depth) : depth(depth) {}
    ~CancelledThread()
    {
        pthread_cond_destroy(&changed);
        pthread_mutex_destroy(&mutex);
    }
    CancelledThread(const CancelledThread &) = delete;
    CancelledThread &operator=(const CancelledThread &) = delete;

    int depth;
    pthread_mutex_t mutex = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t changed = PTHREAD_COND_INITIALIZER;
    bool inside = false;
    bool cancel_sent = false;
    // Set by the thread, read after it has been joined.
    int scopes_left = 0;
    bool passed_the_last_point = false;

    // Unlocks the mutex however the thread leaves its wait (a cancel inside
    // the wait re-acquires it).
    struct Locked
    {
        explicit Locked(pthread_mutex_t &mutex) : mutex(mutex) { pthread_mutex_lock(&mutex); }
        ~Locked() { pthread_mutex_unlock(&mutex); }
        Locked(const Locked &) = delete;
        Locked &operator=(const Locked &) = delete;
        pthread_mutex_t &mutex;
    };

    // Kept out of run(): the cancel there skips run's return, and a frame
    // with this one's guarded locals would leave AddressSanitizer's marks on
    // the stack that the thread's end then uses.
    [[gnu::noinline]] void enter(int level)
    {
        const CancellationHeldOff scope;
        if (level < depth) {
            enter(level + 1);
        } else {
            const Locked lock(mutex);
            inside = true;
            pthread_cond_broadcast(&changed);
            while (!cancel_sent)
                pthread_cond_wait(&changed, &mutex);
        }
        pthread_testcancel();
        ++scopes_left;
    }

    static void *run(void *self)
    {
        auto *thread = static_cast<CancelledThread *>(self);
        thread->enter(1);
        pthread_testcancel();
        thread->passed_the_last_point = true;
        return nullptr;
    }
};

} // namespace

class TestThreadCancel : public QObject
{
    Q_OBJECT

private slots:
    void cancel_waits_for_the_held_off_scopes_data()
    {
        QTest::addColumn<int>("depth");
        QTest::newRow("one scope") << 1;
        QTest::newRow("a scope inside another") << 2;
    }

    void cancel_waits_for_the_held_off_scopes()
    {
        QFETCH(int, depth);
        CancelledThread thread(depth);
        pthread_t id;
        QCOMPARE(pthread_create(&id, nullptr, &CancelledThread::run, &thread), 0);
        pthread_mutex_lock(&thread.mutex);
        while (!thread.inside)
            pthread_cond_wait(&thread.changed, &thread.mutex);
        const int cancelled = pthread_cancel(id);
        thread.cancel_sent = true;
        pthread_cond_broadcast(&thread.changed);
        pthread_mutex_unlock(&thread.mutex);

        void *result = nullptr;
        QCOMPARE(pthread_join(id, &result), 0);
        QCOMPARE(cancelled, 0);
        // Every scope was left whole, through its own cancellation point ...
        QCOMPARE(thread.scopes_left, depth);
        // ... and the cancel took the thread at the first point outside them.
        QVERIFY(result == PTHREAD_CANCELED);
        QVERIFY(!thread.passed_the_last_point);
    }
};

QTEST_GUILESS_MAIN(TestThreadCancel)

#include "test_thread_cancel.moc"
