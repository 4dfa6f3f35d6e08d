#pragma once
// A certificate and its private key, both as PEM text.
#include <string>

struct SimCertificate {
  std::string certificatePem;
  std::string keyPem;
};
