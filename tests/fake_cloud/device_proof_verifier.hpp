#pragma once
// How the cloud service checks a device's signature: the text must be standard base64 of 64 bytes
// (r then s), and those must verify as ECDSA over SHA-256 of the message under the P-256 public key
// given in PEM. The token and pairing endpoints of the fake service use it.

#include <string_view>

namespace norvale::fake_cloud {

bool deviceSignatureIsValid(std::string_view publicKeyPem, std::string_view message, std::string_view signatureBase64);

}  // namespace norvale::fake_cloud
