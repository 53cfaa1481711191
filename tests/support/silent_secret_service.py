#!/usr/bin/python3
# A credential store that hangs: owns org.freedesktop.secrets on the session
# bus and never answers. Without a main loop, dbus-python reads no incoming
# call, so every caller waits for its D-Bus time-out, as with a hung keyring
# daemon. Prints "ready" once the name is owned.
import signal
import sys

import dbus

bus = dbus.SessionBus()
if bus.request_name("org.freedesktop.secrets", dbus.bus.NAME_FLAG_DO_NOT_QUEUE) != dbus.bus.REQUEST_NAME_REPLY_PRIMARY_OWNER:
    sys.exit("org.freedesktop.secrets is owned by another process")
print("ready", flush=True)
while True:
    signal.pause()
