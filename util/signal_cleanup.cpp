#include "util/signal_cleanup.h"

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <string_view>
#include <unordered_set>

namespace lodex {

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

struct Node {
    Node* next;
    char* path;
};

// Read by the handlers; changed only with the signals blocked.
Node* volatile registered = nullptr;

// Blocks the signals for its lifetime.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t set;
        sigemptyset(&set);
        for (int s : kSignals) sigaddset(&set, s);
        pthread_sigmask(SIG_BLOCK, &set, &previous_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;

private:
    sigset_t previous_;
};

extern "C" void remove_registered_and_die(int signal_number) {
    for (Node* n = registered; n; n = n->next) ::unlink(n->path);
    ::signal(signal_number, SIG_DFL);
    ::raise(signal_number);  // delivered with the default action once the handler returns
}

}  // namespace

void install_signal_cleanup() {
    for (int s : kSignals) {
        struct sigaction current{};
        // A signal that is already ignored, as SIGHUP is under nohup, stays ignored.
        if (::sigaction(s, nullptr, &current) != 0 || current.sa_handler == SIG_IGN) continue;
        struct sigaction action{};
        action.sa_handler = remove_registered_and_die;
        sigemptyset(&action.sa_mask);
        // Further signals of the set wait while the handler walks the list.
        for (int other : kSignals) sigaddset(&action.sa_mask, other);
        ::sigaction(s, &action, nullptr);
    }
}

namespace {

Node* new_node(const std::string& path) {
    Node* node = new Node{nullptr, new char[path.size() + 1]};
    std::memcpy(node->path, path.c_str(), path.size() + 1);
    return node;
}

void delete_node(Node* node) {
    delete[] node->path;
    delete node;
}

}  // namespace

void signal_cleanup_add(const std::string& path) { signal_cleanup_add(std::vector<std::string>{path}); }

void signal_cleanup_add(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    // Linked up first, so that the handlers see the whole chain or none of it.
    Node* first = nullptr;
    Node* last = nullptr;
    for (const std::string& path : paths) {
        Node* node = new_node(path);
        node->next = first;
        first = node;
        if (!last) last = node;
    }
    SignalsBlocked blocked;
    last->next = registered;
    registered = first;
}

void signal_cleanup_remove(const std::vector<std::string>& paths) {
    // One registration of each path, taken out in one walk of the chain.
    std::unordered_multiset<std::string_view> wanted(paths.begin(), paths.end());
    std::vector<Node*> found;
    {
        SignalsBlocked blocked;
        for (Node* volatile* link = &registered; *link && !wanted.empty();) {
            auto match = wanted.find((*link)->path);
            if (match == wanted.end()) {
                link = &(*link)->next;
                continue;
            }
            wanted.erase(match);
            Node* node = *link;
            found.push_back(node);
            *link = node->next;
        }
    }
    for (Node* node : found) delete_node(node);
}

void signal_cleanup_remove(const std::string& path) { signal_cleanup_remove(std::vector<std::string>{path}); }

}  // namespace lodex
