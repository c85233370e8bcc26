#pragma once
// Keys and signatures made once with the openssl command line for the tests of both systems
// (which cannot run openssl under Wine): a P-256 key pair, two signatures by it over kMessage,
// and keys that must be refused.

#include <string>
#include <string_view>

namespace tolvarine::testing {

/// The bytes a string of hex digits spells.
inline std::string fromHex(std::string_view hex) {
    const auto digit = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes.push_back(static_cast<char>(digit(hex[i]) << 4 | digit(hex[i + 1])));
    return bytes;
}

/// The message signed: a manifest's first line.
inline const std::string kMessage = "{\"product\":\"tolvarine-demo\",\"sequence\":7}\n";

/// `openssl pkey -pubout -outform DER` of a P-256 key.
inline const std::string kKey = fromHex(
    "3059301306072a8648ce3d020106082a8648ce3d03010703420004f7aa1cc6567942853809f7772532a9e375"
    "ea70bd2151c2337831c9c3d43e9df719e99be057f49e55df4a0ba5e7a3e7b661f7fbf5926209a1ee7f18e2a9"
    "8e3156");

/// Another P-256 key.
inline const std::string kOtherKey = fromHex(
    "3059301306072a8648ce3d020106082a8648ce3d030107034200040249fa03cac3a22ed1fac21f7133043cbb"
    "7d20c5d729c7f5567235a14fd9c1829399ba1632cb9475c396637d3731e3b9f8ffacde4471e78b3f17629146"
    "dd576e");

/// `openssl dgst -sha256 -sign` of kMessage with kKey's private half: r and s 33 bytes.
inline const std::string kSignature = fromHex(
    "30460221009090a8b6b3ceb4637edf1aa5765867d9b32bce60c0bd6a046a9a65eef28ce5e5022100847c326a"
    "1965cdaa339ee7629dc95796083d6ba61c4f6c023e40b754c74d1959");

/// Another one whose r has a leading zero byte, so that DER gives it 31 bytes.
inline const std::string kShortSignature = fromHex(
    "3043021f06fe173ebe27dea2f638f32f1985db3feca022bf842bc151192bc3a59f8c9b02207147ee81065474"
    "8389842bdd6b249c646e9822351b22ce64dd1d23d23bfbe898");

/// kKey with its point compressed (`openssl ec -conv_form compressed`).
inline const std::string kCompressedKey = fromHex(
    "3039301306072a8648ce3d020106082a8648ce3d03010703220002f7aa1cc6567942853809f7772532a9e375"
    "ea70bd2151c2337831c9c3d43e9df7");

/// kKey with explicit curve parameters (`openssl ec -param_enc explicit`).
inline const std::string kExplicitKey = fromHex(
    "3082014b3082010306072a8648ce3d02013081f7020101302c06072a8648ce3d0101022100ffffffff000000"
    "01000000000000000000000000ffffffffffffffffffffffff305b0420ffffffff0000000100000000000000"
    "0000000000fffffffffffffffffffffffc04205ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63b"
    "ce3c3e27d2604b031500c49d360886e704936a6678e1139d26b7819f7e900441046b17d1f2e12c4247f8bce6"
    "e563a440f277037d812deb33a0f4a13945d898c2964fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315e"
    "cecbb6406837bf51f5022100ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551"
    "02010103420004f7aa1cc6567942853809f7772532a9e375ea70bd2151c2337831c9c3d43e9df719e99be057"
    "f49e55df4a0ba5e7a3e7b661f7fbf5926209a1ee7f18e2a98e3156");

/// A P-384 key.
inline const std::string kP384Key = fromHex(
    "3076301006072a8648ce3d020106052b810400220362000473f3fd1846d6204e2ea6e1c95a01153fd5dd312e"
    "67271671a3dbaf21e510f66d5862972e81aa01d445888c4640c1939337bd04e86a79d770403b13510fc02a0c"
    "10e98ac7f0e80bcc041a12ebf569a60f095af40882145f751e3ebe0dc32f169e");

/// A secp256k1 key.
inline const std::string kSecp256k1Key = fromHex(
    "3056301006072a8648ce3d020106052b8104000a0342000492a05db44b79452e31c7fa9c5b5fae59f272a193"
    "2c80d68c0ac9156865c88e88b8e1b5acc6067cb767b3f45dab0b782965b9d7124b99e95f6ade82b357e5e1ee");

/// An RSA-2048 key.
inline const std::string kRsaKey = fromHex(
    "30820122300d06092a864886f70d01010105000382010f003082010a0282010100b9cc4819531ef9593f3db8"
    "d3fb69be1278da5c8f26fae4f1d80294b64d3c5abc2beec823d355c9927b36f41834fa2fccc119c85e30777a"
    "5b5436402f2485b6eab8e7d4145d1b20e54c51600f056bbefed5d86e968a617b9807a5ceed1a73afa8a15398"
    "887cc53df285292501cc589394d5d764bc03464cc754266cc7697b303409149a715891e161d6e272af87d37a"
    "4f408fb563b149d60b5f7ab26603f9e15bbcac4d8c3746871401236654d7ed54d044f8222994e6f439feb7dd"
    "dda92784cb1e1f46e1524ee6adad86a4933abdf3bb744f9b941bb56ff68d18b0b7b4cee2de8a9c199eb6b82b"
    "42ab491cd29a62686775f7e9a377fe6116bc1e8eb006c484730203010001");

/// kKey's private half as `openssl genpkey` wrote it (PKCS#8).
inline const std::string kPrivateKeyPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIGHAgEAMBMGByqGSM49AgEGCCqGSM49AwEHBG0wawIBAQQgoFEXV9M+kmdA1BpC\n"
    "Rv5ceTGVxSiUZY4alVmNzY/N4HmhRANCAAT3qhzGVnlChTgJ93clMqnjdepwvSFR\n"
    "wjN4McnD1D6d9xnpm+BX9J5V30oLpeej57Zh9/v1kmIJoe5/GOKpjjFW\n"
    "-----END PRIVATE KEY-----\n";

/// kPrivateKeyPem's DER form.
inline const std::string kPrivateKeyDer = fromHex(
    "308187020100301306072a8648ce3d020106082a8648ce3d030107046d306b0201010420a0511757d33e9267"
    "40d41a4246fe5c793195c52894658e1a95598dcd8fcde079a14403420004f7aa1cc6567942853809f7772532"
    "a9e375ea70bd2151c2337831c9c3d43e9df719e99be057f49e55df4a0ba5e7a3e7b661f7fbf5926209a1ee7f"
    "18e2a98e3156");

/// The same key in the older SEC 1 form (`openssl ec`).
inline const std::string kSec1PrivateKeyPem =
    "-----BEGIN EC PRIVATE KEY-----\n"
    "MHcCAQEEIKBRF1fTPpJnQNQaQkb+XHkxlcUolGWOGpVZjc2PzeB5oAoGCCqGSM49\n"
    "AwEHoUQDQgAE96ocxlZ5QoU4Cfd3JTKp43XqcL0hUcIzeDHJw9Q+nfcZ6ZvgV/Se\n"
    "Vd9KC6Xno+e2Yff79ZJiCaHufxjiqY4xVg==\n"
    "-----END EC PRIVATE KEY-----\n";

/// A P-384 private key (PKCS#8).
inline const std::string kP384PrivateKeyPem =
    "-----BEGIN PRIVATE KEY-----\n"
    "MIG2AgEAMBAGByqGSM49AgEGBSuBBAAiBIGeMIGbAgEBBDD6PoTSj8DNZjOFFwpM\n"
    "tkIM6ACYt64qFh5ePhTpPIyHWvXfm/VXcLvlkq5u5s7HomWhZANiAASc/fUMaai5\n"
    "7P+7KJMs78RWnYQSKgqG219jyjZzMIqvJuZqZwd3eaZy2/dQVpP45vas7FWi7hTg\n"
    "lCwsaT1h92T5ydZl/RU0/FirfQd8PkSkkwpKUduiECMfBZP1MnpV1vU=\n"
    "-----END PRIVATE KEY-----\n";

}  // namespace tolvarine::testing
