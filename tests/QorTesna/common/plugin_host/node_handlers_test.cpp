/*
 * Checks how a key called on one node reaches a handler registered on another node of the same
 * registry, and what registering, removing and a node's end do to the handlers. A node joins its
 * root and the key with a dot, the registry is searched for that full key, and the handler is
 * given the key as seen from the root it was registered under. Tests register through manage and
 * call through dispatch, whose callable records which handler was chosen. Handlers count their
 * references and their destruction, which lets the tests check ownership too.
 */
#include "plugin_host/node_handlers.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/configuration.h"
#include "fake_handler.h"
#include "plugin_host/handler_mirror.h"

namespace {

using qor_test::fake_handle;
using qor_test::fake_handler;
using registry = qor_tesna::plugin_v4::handler_registry<fake_handler>;
using node = qor_tesna::plugin_v4::node_handlers<fake_handler>;
using strings = std::vector<std::string>;

// The key a handler saw, and which handler: "" when none took the call.
struct answer {
  std::string handler;
  std::string key;
  bool operator==(const answer&) const = default;
};

// Lets a failed comparison print both answers in readable form.
std::ostream& operator<<(std::ostream& out, const answer& a) {
  return out << "{" << a.handler << ", " << a.key << "}";
}

// Every test has its own registry, so registrations of one cannot reach
// another; the mirror goes to the one document, below fresh roots.
class NodeHandlers : public ::testing::Test {
 protected:
  // Makes the node on first use and returns the same one afterwards, so its registrations last
  // until the test erases it from nodes.
  node& at(const std::string& root) {
    auto& slot = nodes[root];
    if (!slot) slot = std::make_unique<node>(root, handlers);
    return *slot;
  }
  // The returned raw pointer stays valid while held has its handle; a nonzero answer makes the
  // handler decline its calls.
  fake_handler* make(const std::string& name, std::int32_t answer = 0) {
    auto* h = new fake_handler(name, destroyed, answer);
    held.emplace_back(h);
    return h;
  }
  // Calls the key on the node at root and reports who took it.
  answer call(const std::string& root, const std::string& key, bool fallback = true,
              fake_handler* missing = nullptr) {
    answer got;
    bool taken = at(root).dispatch(key, fallback, missing, [&](fake_handler& h, const std::string& k) {
      got = {h.name, k};
      return h.call(k);
    });
    // The callable fills got before the handler answers, so a handler that declines leaves its
    // name there. Clearing it makes a declined call equal to answer{}, the same as no handler.
    if (!taken) got = {};
    return got;
  }

  std::shared_ptr<std::atomic<int>> destroyed = std::make_shared<std::atomic<int>>(0);
  std::vector<fake_handle> held;
  registry handlers;
  // Declared after handlers so that it is destroyed first: a node's end takes its registrations
  // out of the registry, which must still exist then.
  std::map<std::string, std::unique_ptr<node>> nodes;
};

// One handler to register: root "r" with key "k" has the full key "r.k", and an empty root adds
// nothing in front.
struct registration {
  std::string root;
  std::string key;
  bool wildcard;
};

// One row of the walk test; an expected answer with an empty handler name means that the call must
// not be taken.
struct walk_case {
  const char* name;
  std::vector<registration> registered;
  std::string root;  // of the calling node
  std::string key;
  answer expected;   // handler named "<root>|<key><*>"
};

// A wildcard matches keys that begin with its text, and the walk goes through the candidates in
// order. For "x.b.c" with "x.", "x.a." and "x.b." registered, "x." matches, "x.a." does not and
// ends the walk, so "x." gets the call. Without "x.a." the walk reaches "x.b.", which replaces
// "x.".
TEST_F(NodeHandlers, CallGoesToTheHandlerTheWalkFinds) {
  const walk_case cases[] = {
      {"exact beats wildcard", {{"", "a.b", false}, {"", "a.", true}}, "", "a.b", {"|a.b", "a.b"}},
      {"wildcard takes the sibling", {{"", "a.b", false}, {"", "a.", true}}, "", "a.c", {"|a.*", "a.c"}},
      {"walk stops at the first non-prefix after a match",
       {{"", "x.", true}, {"", "x.a.", true}, {"", "x.b.", true}}, "", "x.b.c", {"|x.*", "x.b.c"}},
      {"later prefix replaces the earlier", {{"", "x.", true}, {"", "x.b.", true}}, "", "x.b.c",
       {"|x.b.*", "x.b.c"}},
      {"string prefix, not path prefix", {{"", "ab", true}}, "", "abc", {"|ab*", "abc"}},
      {"key as the registering root sees it", {{"sessions.3", "talk.", true}}, "", "sessions.3.talk.x",
       {"sessions.3|talk.*", "talk.x"}},
      {"caller's root is joined first", {{"", "sessions.3.talk.", true}}, "sessions.3", "talk.x",
       {"|sessions.3.talk.*", "sessions.3.talk.x"}},
      {"exact on the node itself sees the empty key", {{"r", "", false}}, "", "r", {"r|", ""}},
      {"no handler", {{"", "a.", true}, {"", "b", false}}, "", "c", {"", ""}},
      {"exact key is no prefix", {{"", "a", false}}, "", "ab", {"", ""}},
  };
  for (const walk_case& c : cases) {
    SCOPED_TRACE(c.name);
    // A registry for each row keeps the rows apart; it is declared before the nodes that use it
    // and so outlives them.
    registry fresh;
    std::vector<std::unique_ptr<node>> owners;
    for (const registration& r : c.registered) {
      owners.push_back(std::make_unique<node>(r.root, fresh));
      // The name spells out root, key and kind, so the expected answer shows which registration
      // won.
      fake_handler* h = make(r.root + "|" + r.key + (r.wildcard ? "*" : ""));
      ASSERT_EQ(owners.back()->manage(r.key, h, true, r.wildcard), 0);
    }
    node caller(c.root, fresh);
    answer got;
    bool taken = caller.dispatch(c.key, true, nullptr, [&](fake_handler& h, const std::string& k) {
      got = {h.name, k};
      return h.call(k);
    });
    EXPECT_EQ(taken, !c.expected.handler.empty());
    if (taken) {
      EXPECT_EQ(got, c.expected);
    }
  }
}

TEST_F(NodeHandlers, MissingHandlerIsAskedOnlyWithFallbackAndNoHandler) {
  fake_handler* missing = make("missing");
  fake_handler* declining = make("declining", 1);
  ASSERT_EQ(at("sessions.3").manage("decline", declining, true, false), 0);

  // With fallback off the hook is not asked, although it was passed in and no handler matches.
  EXPECT_EQ(call("", "sessions.3.talk.x", false, missing), answer{});
  EXPECT_TRUE(missing->keys().empty());
  // The hook hears the full key, not the caller's.
  EXPECT_EQ(call("sessions.3", "talk.x", true, missing), (answer{"missing", "sessions.3.talk.x"}));
  // A handler that declines ends the call: the hook is not asked.
  EXPECT_EQ(call("sessions.3", "decline", true, missing), answer{});
  EXPECT_EQ(declining->keys(), strings{"decline"});
  // Still one key: the declined call in between did not reach the hook.
  EXPECT_EQ(missing->keys(), strings{"sessions.3.talk.x"});
  // Without a hook the call fails.
  EXPECT_EQ(call("", "sessions.3.talk.x", true, nullptr), answer{});
  // A hook that declines fails the call as well.
  fake_handler* missing_declines = make("missing declines", 1);
  EXPECT_EQ(call("", "nobody", true, missing_declines), answer{});
  EXPECT_EQ(missing_declines->keys(), strings{"nobody"});
}

TEST_F(NodeHandlers, RegistrationFailuresLeaveTheFirstHandler) {
  fake_handler* first = make("first");
  fake_handler* second = make("second");
  node& n = at("r");
  ASSERT_EQ(n.manage("k", first, true, false), 0);
  EXPECT_EQ(n.manage("k", second, true, false), 1);
  EXPECT_EQ(at("").manage("r.k", second, true, false), 1) << "same full key from another node";
  EXPECT_EQ(n.manage("k", second, false, false), 1) << "removing with another handler";
  EXPECT_EQ(n.manage("k", first, false, true), 1) << "removing the other kind";
  EXPECT_EQ(n.manage("absent", first, false, false), 1);
  EXPECT_EQ(n.manage("k2", nullptr, true, false), 1) << "no handler to register";
  // After all the refused attempts the first handler still answers, and it sees "k" because it was
  // registered under "r".
  EXPECT_EQ(call("", "r.k"), (answer{"first", "k"}));
  // The same key as a wildcard is a registration of its own.
  EXPECT_EQ(n.manage("k", second, true, true), 0);
  // The wildcard's full text "r.k" is a plain string prefix of "r.kx", so no dot is needed after
  // it.
  EXPECT_EQ(call("", "r.kx"), (answer{"second", "kx"}));
  EXPECT_EQ(n.manage("k", first, false, false), 0);
  // With the exact registration gone, the wildcard also takes the key that equals its own text.
  EXPECT_EQ(call("", "r.k"), (answer{"second", "k"}));
}

TEST_F(NodeHandlers, RegistrationsAreMirroredBelowCallbacks) {
  auto tree = qor_tesna::configuration_simple("");
  // The configuration document is shared by the tests, so the fixture's address goes into the root
  // to keep this test's entries apart.
  const std::string root = "mirror_r" + std::to_string(reinterpret_cast<std::uintptr_t>(this));
  const std::string wild = "callbacks." + root + "_a_*";
  const std::string exact = "callbacks." + root + "_b_c";
  // The mirror path is the full key with its dots turned into underscores, below "callbacks." and
  // with "*" added for a wildcard. The value stored there keeps the dots.
  EXPECT_EQ(qor_tesna::plugin_v4::handler_mirror_path(root + ".a.", true), wild);

  fake_handler* h = make("h");
  ASSERT_EQ(at(root).manage("a.", h, true, true), 0);
  ASSERT_EQ(at(root).manage("b.c", h, true, false), 0);
  EXPECT_EQ(tree->get(wild), root + ".a.");
  EXPECT_EQ(tree->get(exact), root + ".b.c");

  ASSERT_EQ(at(root).manage("a.", h, false, true), 0);
  qorjson::element out;
  // Asks for the element itself, since the entry must be gone and not just hold an empty text.
  EXPECT_FALSE(tree->get_element(wild, out));
  // A failed removal leaves the mirror alone.
  tree->set(wild, "kept");
  EXPECT_EQ(at(root).manage("a.", h, false, true), 1);
  EXPECT_EQ(tree->get(wild), "kept");

  // The node's end removes its handler but leaves the mirror.
  nodes.erase(root);
  EXPECT_EQ(tree->get(exact), root + ".b.c");
  EXPECT_EQ(call("", root + ".b.c"), answer{});
}

TEST_F(NodeHandlers, NodeEndRemovesOnlyItsOwnRegistrations) {
  fake_handler* a = make("a");
  fake_handler* b = make("b");
  ASSERT_EQ(at("n1").manage("x", a, true, false), 0);
  ASSERT_EQ(at("n1").manage("w.", a, true, true), 0);
  // The same full key taken over by another node after n1 let it go.
  ASSERT_EQ(at("n1").manage("y", a, false, false), 1);
  ASSERT_EQ(at("n1").manage("y", a, true, false), 0);
  ASSERT_EQ(at("n1").manage("y", a, false, false), 0);
  // The full key is "n1.y" again, but this registration belongs to the node at the empty root, so
  // the end of n1 must leave it in place.
  ASSERT_EQ(at("").manage("n1.y", a, true, false), 0);
  ASSERT_EQ(at("n2").manage("z", b, true, false), 0);
  // Taken after the last registration of a, so the difference measured below comes from the end of
  // n1 alone.
  const int references = a->references();

  nodes.erase("n1");
  EXPECT_EQ(call("", "n1.x"), answer{});
  EXPECT_EQ(call("", "n1.w.q"), answer{});
  EXPECT_EQ(call("", "n1.y"), (answer{"a", "n1.y"}));
  EXPECT_EQ(call("", "n2.z"), (answer{"b", "z"}));
  EXPECT_EQ(a->references(), references - 4) << "two in n1's table, two in the registry";

  // Both the nodes and held keep references, so the handlers are destroyed once the two have let
  // go.
  nodes.clear();
  held.clear();
  EXPECT_EQ(destroyed->load(), 2) << "each handler destroyed once";
}

TEST_F(NodeHandlers, HandlerMayChangeTheRegistryFromItsCall) {
  fake_handler* once = make("once");
  fake_handler* next = make("next");
  node& n = at("r");
  // Runs inside the dispatch of "r.k.1" and swaps the handler for the same wildcard while its own
  // call is under way.
  once->action = [&](const std::string&) {
    // Its own removal drops the registry's references while the call runs.
    EXPECT_EQ(n.manage("k.", once, false, true), 0);
    EXPECT_EQ(n.manage("k.", next, true, true), 0);
  };
  ASSERT_EQ(n.manage("k.", once, true, true), 0);
  // The handler made first is at the front of held.
  held.erase(held.begin());  // only the registry keeps `once`
  EXPECT_EQ(call("", "r.k.1"), (answer{"once", "k.1"}));
  // The action dropped the last stored references, so the handler has to stay alive until its call
  // ends and is gone once dispatch has returned.
  EXPECT_EQ(destroyed->load(), 1);
  EXPECT_EQ(call("", "r.k.2"), (answer{"next", "k.2"}));
}

TEST_F(NodeHandlers, ExceptionsOfAHandlerArePassedOn) {
  fake_handler* h = make("h");
  ASSERT_EQ(at("").manage("std", h, true, false), 0);
  ASSERT_EQ(at("").manage("int", h, true, false), 0);
  // Stands in for the handler's call and throws either a standard exception or a plain int, so
  // both kinds must come through dispatch. The return type is spelled out because a body that only
  // throws would be deduced as void.
  auto throwing = [](fake_handler&, const std::string& key) -> std::int32_t {
    if (key == "int") throw 7;
    throw std::runtime_error("handler broke");
  };
  EXPECT_THROW(at("").dispatch("std", true, nullptr, throwing), std::runtime_error);
  EXPECT_THROW(at("").dispatch("int", true, nullptr, throwing), int);
  // No registration matches "nobody", so h is used as the missing handler and the callable runs
  // for it.
  EXPECT_THROW(at("").dispatch("nobody", true, h, throwing), std::runtime_error)
      << "the missing handler's too";
}

}  // namespace
