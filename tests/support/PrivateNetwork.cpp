/*
 * Moves the process into new network and mount namespaces and prepares them. The loopback
 * interface is brought up and gains two extra host addresses, and an /etc/hosts with one added
 * line is put over the machine's. Two function-local statics hold the recorded namespace inode and
 * the last failure text. Every later address change first checks that the calling thread is in the
 * recorded namespace, so addAddress and removeAddress refuse until enter() has got past its
 * checked unshare.
 */
#include "support/PrivateNetwork.h"

#include "support/BindFile.h"

#include <QFile>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace PrivateNetwork {
namespace {
// The last reason enter() gave. Before enter() runs, it holds a message saying enter() was never
// called.
QString& failure()
{
    static QString error = QStringLiteral("the program did not ask for a network of its own");
    return error;
}

// The network namespace the program moved into (0: none yet).
ino_t& privateNetwork()
{
    static ino_t inode = 0;
    return inode;
}

// Joins a step with the system's text for an error, e.g. "no socket (" followed by strerror's
// words and ")". The default argument reads errno at the call, so it must come before any other
// call that may change errno.
QString why(const char* what, int error = errno)
{
    return QStringLiteral("%1 (%2)").arg(QLatin1String(what), QString::fromLocal8Bit(strerror(error)));
}

// The network namespace of the calling thread, 0 when unknown.
ino_t currentNetwork()
{
    struct stat s {};
    // The inode of this link identifies the thread's network namespace, so comparing two readings
    // shows whether the thread has moved.
    return stat("/proc/thread-self/ns/net", &s) == 0 ? s.st_ino : 0;
}

// True only after enter() recorded a namespace, and only for a thread that is still in it.
bool inPrivateNetwork() { return privateNetwork() != 0 && currentNetwork() == privateNetwork(); }

// Adds or removes a host address on interface `index` through rtnetlink; 0 or an errno.
int changeAddress(bool add, const QHostAddress& address, unsigned index)
{
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    unsigned char bytes[16];
    int length = 16;
    if (v4) {
        const quint32 network = htonl(ip4);
        std::memcpy(bytes, &network, 4);
        length = 4;
    } else if (address.protocol() == QAbstractSocket::IPv6Protocol) {
        const Q_IPV6ADDR a = address.toIPv6Address();
        std::memcpy(bytes, a.c, 16);
    } else {
        return EINVAL;
    }
    // One request in a zeroed, header-aligned buffer: header, ifaddrmsg, then two address
    // attributes. For IPv6 this takes 24 + 2 × 20 = 64 bytes, well inside 256.
    alignas(nlmsghdr) char request[256] = {};
    auto* header = reinterpret_cast<nlmsghdr*>(request);
    header->nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    header->nlmsg_type = add ? RTM_NEWADDR : RTM_DELADDR;
    // When adding, NLM_F_CREATE | NLM_F_EXCL makes the kernel fail with EEXIST if the interface
    // already has the address. NLM_F_ACK asks for a reply in every case, so the result can be read
    // below.
    header->nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (add ? NLM_F_CREATE | NLM_F_EXCL : 0);
    header->nlmsg_seq = 1;
    auto* message = static_cast<ifaddrmsg*>(NLMSG_DATA(header));
    message->ifa_family = v4 ? AF_INET : AF_INET6;
    // A host address: prefix 32 or 128. IFA_F_NODAD skips IPv6 duplicate address detection, so the
    // address is usable at once instead of tentative.
    message->ifa_prefixlen = v4 ? 32 : 128;
    message->ifa_flags = v4 ? 0 : IFA_F_NODAD;
    message->ifa_scope = RT_SCOPE_UNIVERSE;
    message->ifa_index = index;
    // Both attributes carry the same bytes. Each starts at the aligned end of the message so far
    // and grows nlmsg_len by its aligned length: for IPv4, 24, then 32, then 40.
    for (const unsigned short type : {IFA_LOCAL, IFA_ADDRESS}) {
        auto* attribute = reinterpret_cast<rtattr*>(request + NLMSG_ALIGN(header->nlmsg_len));
        attribute->rta_type = type;
        attribute->rta_len = RTA_LENGTH(length);
        std::memcpy(RTA_DATA(attribute), bytes, size_t(length));
        header->nlmsg_len = NLMSG_ALIGN(header->nlmsg_len) + RTA_ALIGN(attribute->rta_len);
    }

    const int fd = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
    if (fd < 0)
        return errno;
    // A zeroed sockaddr_nl has nl_pid 0, which addresses the kernel.
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    int result = 0;
    if (sendto(fd, request, header->nlmsg_len, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) < 0) {
        result = errno;
    } else {
        alignas(nlmsghdr) char answer[4096];
        const ssize_t got = recv(fd, answer, sizeof answer, 0);
        const auto* reply = reinterpret_cast<const nlmsghdr*>(answer);
        // A failed recv keeps its errno. A reply that is not a whole NLMSG_ERROR message counts as
        // EPROTO. Otherwise the kernel's negative code is negated into an errno, e.g. -EEXIST
        // becomes EEXIST.
        if (got < 0)
            result = errno;
        else if (!NLMSG_OK(reply, size_t(got)) || reply->nlmsg_type != NLMSG_ERROR)
            result = EPROTO;
        else
            result = -static_cast<const nlmsgerr*>(NLMSG_DATA(reply))->error; // 0: acknowledged
    }
    // Reached on every path once the socket exists, so the descriptor is always closed.
    close(fd);
    return result;
}

QString changeLoopbackAddress(bool add, const QHostAddress& address)
{
    // Refuses unless the calling thread is in the recorded namespace, and gives enter()'s last
    // failure as the reason.
    if (!inPrivateNetwork())
        return QStringLiteral("not in the program's own network: ") + failure();
    // if_nametoindex returns 0 when no interface has that name.
    const unsigned lo = if_nametoindex("lo");
    if (lo == 0)
        return why("no loopback interface");
    if (const int error = changeAddress(add, address, lo); error != 0)
        return why(add ? "address not added" : "address not removed", error);
    return {};
}

// Brings the loopback interface up (it starts down in a new network namespace; up, it has
// 127.0.0.1 and ::1).
QString loopbackUp()
{
    // Reads the flags of lo, sets IFF_UP and writes them back. SIOCSIFFLAGS replaces all flags, so
    // the read must come first, and the write is skipped when the read failed.
    const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return why("no socket");
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    QString error;
    if (ioctl(fd, SIOCGIFFLAGS, &request) != 0)
        error = why("loopback flags not read");
    request.ifr_flags |= IFF_UP;
    if (error.isEmpty() && ioctl(fd, SIOCSIFFLAGS, &request) != 0)
        error = why("loopback not brought up");
    close(fd);
    return error;
}

// Puts /etc/hosts with `extra` added in place of the machine's, for this mount namespace only.
QString extendHosts(const QByteArray& extra)
{
    QFile machine(QStringLiteral("/etc/hosts"));
    if (!machine.open(QIODevice::ReadOnly))
        return QStringLiteral("/etc/hosts not read: ") + machine.errorString();
    QByteArray text = machine.readAll();
    // A last line with no newline gets one, so the added entry starts on its own line instead of
    // extending the previous one.
    if (!text.isEmpty() && !text.endsWith('\n'))
        text += '\n';
    text += extra;
    return bindTextOver("/etc/hosts", text);
}
}

bool enter()
{
    // The namespace before unshare, kept so the move can be checked afterwards.
    const ino_t machine = currentNetwork();
    if (machine == 0) {
        failure() = why("the machine's network namespace not known");
        return false;
    }
    if (unshare(CLONE_NEWNET | CLONE_NEWNS) != 0) {
        failure() = why("no network and mount namespaces of its own");
        return false;
    }
    // Never anything on the machine's own interfaces: only in a namespace that is not the one
    // the program started in.
    const ino_t own = currentNetwork();
    if (own == 0 || own == machine) {
        failure() = QStringLiteral("still in the machine's network namespace");
        return false;
    }
    // Recorded as soon as the move is confirmed, so address changes are allowed even if a later
    // step fails.
    privateNetwork() = own;
    // Nothing mounted here is seen outside.
    if (mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        failure() = why("mounts not made private");
        return false;
    }
    // Each step runs only while all earlier ones succeeded. The first failure's text becomes
    // error(), and an empty text means all four steps were done.
    QString error = loopbackUp();
    if (error.isEmpty())
        error = changeLoopbackAddress(true, ownPublicAddress());
    if (error.isEmpty())
        error = changeLoopbackAddress(true, ownPublicIPv6Address());
    if (error.isEmpty())
        error = extendHosts(ownPublicAddress().toString().toLatin1() + ' ' + ownPublicName().toLatin1() + '\n');
    failure() = error;
    return error.isEmpty();
}

QString error() { return failure(); }

QHostAddress ownPublicAddress() { return QHostAddress(QStringLiteral("198.51.100.7")); }
QHostAddress ownPublicIPv6Address() { return QHostAddress(QStringLiteral("2001:db8::7")); }
QString ownPublicName() { return QStringLiteral("own-public.corvana.test"); }

QString addAddress(const QHostAddress& address) { return changeLoopbackAddress(true, address); }
QString removeAddress(const QHostAddress& address) { return changeLoopbackAddress(false, address); }
}
