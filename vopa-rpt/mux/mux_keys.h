#pragma once

#include <cstddef>
#include <map>
#include <string>

#include "conn/connection_def.h"

namespace vopa {

// The connection keys of one multiplexer and how they are kept per grid.
//
// The relay's certificate "key_cs" is the CA its TLS channel is checked
// against, so the wire may never choose it once the program knows one:
// predefined keys win; otherwise the first contact with a grid pins the
// certificate it offers, and later offers never replace it. The grid name
// is remembered per original destination, so a relay cannot move the
// client to another grid (with a certificate of its choice) from the same
// destination; a service address the relay sends the client to is
// remembered as leading to the same grid, so the redirected connection must
// present that grid's pinned certificate. The program-signing key "key_ss" never comes
// from the wire, and the private key "key_cc_key" goes to the keychain, never
// to a settings file.
class mux_keys {
 public:
  using map = std::map<std::string, std::string>;

  // At most this many keys are taken from one "connection-keys" message.
  static constexpr std::size_t max_offered_keys = 32;

  // The predefined keys, a vopa_packet map of strings; empty: none. A text
  // that does not decode throws the packet decoder's vopa::exception.
  explicit mux_keys(const std::string& predefined);

  const map& keys() const { return m_keys; }
  std::string key(const std::string& name) const;

  // Checks and remembers the grid that the original destination leads to.
  // A grid other than the remembered one throws vopa::exception
  // "pin_grid", unless the server certificate was predefined.
  void pin_grid(const connection_def& definition, const std::string& original) const;

  // Chooses the server certificate from the predefined one, the grid's
  // pinned one and the offered one, in that order, and writes it as the
  // grid setting. A first contact whose certificate does not parse throws
  // vopa::exception "choose_server_cert" and pins nothing.
  void choose_server_cert(const connection_def& definition, const std::string& offered);

  // Takes the keys of a "connection-keys" message: names of the form
  // key_[A-Za-z0-9_]{1,64}, at most max_offered_keys of them; "key_cs" and
  // "key_ss" are never taken from the relay. Everything dropped is logged.
  void take_offered(const map& offered);

  // Writes every key but "key_cc_key" as a grid setting.
  void save(const connection_def& definition) const;

  // Stores "key_cc_key" in the keychain (this may wait seconds: never on
  // the receive path). Without a keychain it is kept in memory for the life
  // of the process.
  void store_private_key(const connection_def& definition) const;

  // The grid's "key_cc_key", from the keychain or the process's memory.
  static std::string private_key(const connection_def& definition);

  // The SHA-256 fingerprint of the first certificate of text (PEM or DER),
  // in lower-case hexadecimal. A text that does not parse throws the
  // certificate parser's vopa::exception.
  static std::string fingerprint(const std::string& certificate);

 private:
  map m_keys;
  bool m_predefined_cert = false;
};

}  // namespace vopa
