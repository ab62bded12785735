#pragma once
// A network of the test program's own, for the tests of what counts as this machine: an address
// of this machine outside every private range, and a name that leads to it. The platform tests'
// program moves into a network namespace and a mount namespace of its own at the start of main,
// before any thread exists (enter(); the programs it starts inherit both). There only the
// loopback interface is up, with 127.0.0.1 and ::1 and also ownPublicAddress() (198.51.100.7, of
// TEST-NET-2) and ownPublicIPv6Address() (2001:db8::7, of the documentation range): addresses
// that no range rule counts as local, as a machine's public address is not. /etc/hosts is the
// machine's own with one line added: ownPublicName() leads to ownPublicAddress(). Nothing of this
// is seen outside the program; the machine's own interfaces and files are never touched (an
// address is only ever added once the program is in a network of its own).
// Needs root, as the suite does.
#include <QHostAddress>
#include <QString>

namespace PrivateNetwork {
// Moves this process into its own network and mount namespaces and sets them up as above; call
// at the start of main, before any thread exists. False (and error() says why) when it cannot.
bool enter();
// Empty once enter() has set everything up; else why not.
QString error();

QHostAddress ownPublicAddress();
QHostAddress ownPublicIPv6Address();
QString ownPublicName();

// Adds `address` (as a host address, /32 or /128) to the loopback interface of the private
// network, or takes it away: for tests of an address the machine gains or loses while the
// program runs. Empty when done; else why not (nothing is done outside the private network).
QString addAddress(const QHostAddress& address);
QString removeAddress(const QHostAddress& address);
}
