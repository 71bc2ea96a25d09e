#!/usr/bin/python3
"""A desktop notification server for tests, on the session bus it is started on.

Owns org.freedesktop.Notifications and writes each notification it is sent as one JSON line
(app_name, summary, body) to the file named by its argument. Prints "ready" once it owns the name.
"""
import json
import sys

from gi.repository import Gio, GLib

INTERFACE = '''
<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg direction="in" type="s" name="app_name"/>
      <arg direction="in" type="u" name="replaces_id"/>
      <arg direction="in" type="s" name="app_icon"/>
      <arg direction="in" type="s" name="summary"/>
      <arg direction="in" type="s" name="body"/>
      <arg direction="in" type="as" name="actions"/>
      <arg direction="in" type="a{sv}" name="hints"/>
      <arg direction="in" type="i" name="expire_timeout"/>
      <arg direction="out" type="u" name="id"/>
    </method>
    <method name="CloseNotification">
      <arg direction="in" type="u" name="id"/>
    </method>
    <method name="GetCapabilities">
      <arg direction="out" type="as" name="capabilities"/>
    </method>
    <method name="GetServerInformation">
      <arg direction="out" type="s" name="name"/>
      <arg direction="out" type="s" name="vendor"/>
      <arg direction="out" type="s" name="version"/>
      <arg direction="out" type="s" name="spec_version"/>
    </method>
  </interface>
</node>
'''

record = sys.argv[1]
sent = 0


def on_call(connection, sender, path, interface, method, parameters, invocation):
    global sent
    if method == 'Notify':
        app_name, _, _, summary, body = parameters.unpack()[:5]
        with open(record, 'a', encoding='utf-8') as out:
            out.write(json.dumps({'app_name': app_name, 'summary': summary, 'body': body}) + '\n')
        sent += 1
        invocation.return_value(GLib.Variant('(u)', (sent,)))
    elif method == 'CloseNotification':
        invocation.return_value(None)
    elif method == 'GetCapabilities':
        invocation.return_value(GLib.Variant('(as)', (['body'],)))
    else:
        invocation.return_value(GLib.Variant('(ssss)', ('test', 'test', '1', '1.2')))


def on_bus(connection, name):
    info = Gio.DBusNodeInfo.new_for_xml(INTERFACE)
    connection.register_object('/org/freedesktop/Notifications', info.interfaces[0], on_call)


def on_name(connection, name):
    print('ready', flush=True)


Gio.bus_own_name(Gio.BusType.SESSION, 'org.freedesktop.Notifications',
                 Gio.BusNameOwnerFlags.NONE, on_bus, on_name, lambda *_: sys.exit(1))
GLib.MainLoop().run()
