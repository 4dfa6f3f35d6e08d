#pragma once
#include <cstddef>
#include <optional>
#include <string>

// The X.509 certificates in a text, as OpenSSL's PEM reader finds them, written back as their
// PEM blocks one after another; other PEM blocks (a private key) and the text around the
// blocks are left out. Nothing when the text holds no certificate or a certificate block
// that does not parse. Never asks for a password (an encrypted block does not parse).
// Any thread.
std::optional<std::string> certificatePemBlocks(const char* bytes, std::size_t length);
