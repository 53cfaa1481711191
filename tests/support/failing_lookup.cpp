/*
 * Decides which names fail and with which code: failing_lookups() writes the code as a decimal
 * number into an environment, and failing_code() reads it back in the process that gets it.
 */
#include "failing_lookup.h"

#include "failing_lookup_stand_in.h"

#include <QByteArray>

#include <cstdlib>
#include <cstring>

namespace {

const char *const code_variable = "SPORVISAREN_TEST_LOOKUP_FAILURE";

} // namespace

bool is_failing_name(const char *node)
{
    if (!node)
        return false;
    QByteArray name = QByteArray(node).toLower();
    // "Host.Invalid." loses its final dot and matches; "notinvalid" does not, as the suffix
    // includes a dot.
    if (name.endsWith('.'))
        name.chop(1);
    return name == "invalid" || name.endsWith(".invalid");
}

int failing_code()
{
    bool ok = false;
    const int code = qEnvironmentVariableIntValue(code_variable, &ok);
    // Zero would mean success to the caller, so it gives NoName, like an unset or non-numeric
    // value.
    return ok && code != 0 ? code : lookup_failure_code(LookupFailure::NoName);
}

QProcessEnvironment failing_lookups(LookupFailure failure)
{
    QProcessEnvironment environment;
    environment.insert(QString::fromLatin1(code_variable), QString::number(lookup_failure_code(failure)));
    return environment;
}
