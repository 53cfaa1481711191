#pragma once

#include <QString>

#include <functional>

class QObject;

// The broker password in the platform's credential store (Secret Service,
// Windows Credential Manager, macOS Keychain). Never falls back to a file.
// Call these on the GUI thread. The store runs its calls one at a time, in
// the order asked (QtKeychain's queue).
struct CredentialResult
{
    enum Status { Ok, NotFound, Unavailable };
    Status status = Unavailable;
    QString password; // with Ok from a read
    QString error;    // with Unavailable: the store's own description
};

using CredentialAnswer = std::function<void(const CredentialResult &)>;

// Asks without waiting: `done` runs once, on the GUI thread, with the store's
// answer, unless `context` has been destroyed by then. The call itself lives
// on until the store answers, however long that takes.
void read_broker_password_entry_async(QObject *context, CredentialAnswer done);

// Moves a password into the store unless the store already holds an entry,
// without waiting: `done` gets Ok when the store holds an entry (the one it
// had, which wins, or this one), NotFound when a store of a password was
// asked for (store_broker_password_entry) after this call, which then has
// the last word and this one stores nothing, else Unavailable.
void move_broker_password_into_store_async(const QString &password, QObject *context, CredentialAnswer done);

// These wait for the answer on a local event loop that leaves out user input
// (see docs/ARCHITECTURE.md for what runs meanwhile). A wait that ends without
// an answer (the program is quitting) is Unavailable.
// For tests: the program reads the entry with read_broker_password_entry_async.
CredentialResult read_broker_password_entry();

// Stores the password; an empty password removes the entry.
CredentialResult store_broker_password_entry(const QString &password);
