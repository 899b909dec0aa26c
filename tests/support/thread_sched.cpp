/*
 * Reads thread scheduling from /proc and tries out, on a throwaway thread, whether a lowered
 * thread can come back. A test takes a snapshot with processThreads(), starts its work, and passes
 * the snapshot to threadsNotAt(), which picks the new threads and compares their policy and nice
 * value. NiceRightDropped takes the rights away, then runs the same probe to see whether that had
 * an effect.
 */
#include "support/thread_sched.h"

#include <linux/capability.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

namespace quindrell::testing {
namespace {

// A probe thread goes where a job's threads go lowest (SCHED_IDLE at nice 19) and tries to come
// back to SCHED_OTHER at nice `nice`. Leaving SCHED_IDLE asks for the right to run at nice 19
// (RLIMIT_NICE >= 1 or CAP_SYS_NICE) even where the process already runs at nice 19, and coming
// back to `nice` for the right to run at that one.
bool probeWayBack(int nice) {
    bool back = false;
    // The probe may get stuck at the lowest priority, so it runs on a thread that ends right
    // after. Linux keeps nice values per thread, so passing the tid leaves the caller's own
    // untouched.
    std::thread([&] {
        const id_t tid = static_cast<id_t>(::gettid());
        const sched_param none{};
        if (::setpriority(PRIO_PROCESS, tid, 19) != 0 || ::sched_setscheduler(0, SCHED_IDLE, &none) != 0) return;
        back = ::sched_setscheduler(0, SCHED_OTHER, &none) == 0 && ::setpriority(PRIO_PROCESS, tid, nice) == 0;
    }).join();
    return back;
}

int ownNice() {
    // -1 is a valid nice value as well as the error return, so errno has to be cleared first and
    // tells the two apart.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, 0);
    return errno == 0 ? nice : 0;
}

// Version 3 of the interface splits the capability sets over two 32-bit elements, hence the array
// of two. Pid 0 in the header means the calling thread.
bool capabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capget, &header, data) == 0;
}

bool setCapabilities(__user_cap_data_struct (&data)[2]) {
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    return ::syscall(SYS_capset, &header, data) == 0;
}

}  // namespace

std::string describe(const ThreadSched& s) {
    const char* policy = s.policy == SCHED_OTHER ? "SCHED_OTHER" : s.policy == SCHED_IDLE ? "SCHED_IDLE" : "other";
    return std::string(policy) + " nice " + std::to_string(s.nice);
}

std::optional<ThreadSched> threadSched(int tid) {
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // Fields after the name in parentheses: the 3rd field (state) comes first; nice is the 19th,
    // policy the 41st.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    std::vector<std::string> f;
    for (std::string t; rest >> t;) f.push_back(t);
    // With the first two fields cut off, field N sits at index N - 3: nice at 16, policy at 38.
    // That takes at least 39 entries.
    if (f.size() < 41 - 2) return std::nullopt;
    return ThreadSched{std::stoi(f[41 - 3]), std::stoi(f[19 - 3])};
}

std::map<int, std::string> processThreads() {
    std::map<int, std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc/self/task", ec)) {
        std::ifstream comm(e.path() / "comm");
        std::string name;
        if (!std::getline(comm, name)) continue;  // ended meanwhile
        out[std::stoi(e.path().filename().string())] = name;
    }
    return out;
}

std::vector<int> threadsSince(const std::map<int, std::string>& before) {
    const auto now = processThreads();
    // The main thread's id equals the process id, and a new thread inherits its creator's name, so
    // an unnamed worker started from there still bears it.
    const auto main = now.find(static_cast<int>(::getpid()));
    std::vector<int> out;
    if (main == now.end()) return out;
    for (const auto& [tid, name] : now)
        if (!before.contains(tid) && name == main->second) out.push_back(tid);
    return out;
}

std::string threadsNotAt(const std::map<int, std::string>& before, ThreadSched want) {
    std::string wrong;
    for (int tid : threadsSince(before)) {
        const auto s = threadSched(tid);
        // A thread that ended since the listing has no scheduling to read and is passed over.
        if (s && !(*s == want)) wrong += " " + std::to_string(tid) + ": " + describe(*s);
    }
    return wrong.empty() ? wrong : "not " + describe(want) + ":" + wrong;
}

// Capabilities belong to a thread and are inherited by the threads it starts, so workers must be
// started from this thread, after this point.
NiceRightDropped::NiceRightDropped() {
    __user_cap_data_struct data[2]{};
    if (capabilities(data) && (data[0].effective & (1u << CAP_SYS_NICE)) != 0) {
        data[0].effective &= ~(1u << CAP_SYS_NICE);
        capDropped_ = setCapabilities(data);
    }
    rlimit lim{};
    if (::getrlimit(RLIMIT_NICE, &lim) == 0 && lim.rlim_cur != 0) {
        oldLimit_ = lim.rlim_cur;
        // The soft limit alone is lowered; the hard limit stays, so the destructor can raise the
        // soft one again without privilege.
        lim.rlim_cur = 0;
        limitSet_ = ::setrlimit(RLIMIT_NICE, &lim) == 0;
    }
    // Runs last, because the probe thread has to start with the reduced rights.
    shown_ = !probeWayBack(ownNice());
}

// Undoes just what the constructor managed to change. It must run on the constructing thread,
// since capset acts on its caller; the current sets are read again so that one bit is added and
// the rest kept.
NiceRightDropped::~NiceRightDropped() {
    if (limitSet_) {
        rlimit lim{};
        ::getrlimit(RLIMIT_NICE, &lim);
        lim.rlim_cur = oldLimit_;
        ::setrlimit(RLIMIT_NICE, &lim);
    }
    __user_cap_data_struct data[2]{};
    if (capDropped_ && capabilities(data)) {
        data[0].effective |= 1u << CAP_SYS_NICE;
        setCapabilities(data);
    }
}

bool mayReturnFromIdle(int nice) { return probeWayBack(nice); }

}  // namespace quindrell::testing
