#pragma once

#include <QString>

// The broker password in the platform's credential store (Secret Service,
// Windows Credential Manager, macOS Keychain). Never falls back to a file.
// Calls block on a local event loop until the store has answered; call them
// on the GUI thread.
struct CredentialResult
{
    enum Status { Ok, NotFound, Unavailable };
    Status status = Unavailable;
    QString password; // with Ok from a read
    QString error;    // with Unavailable: the store's own description
};

CredentialResult read_broker_password_entry();

// Stores the password; an empty password removes the entry.
CredentialResult store_broker_password_entry(const QString &password);
