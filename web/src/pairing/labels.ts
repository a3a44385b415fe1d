// The fixed texts of the pairing protocol, version 1. A client must use exactly these bytes;
// docs/pairing-protocol.md documents them with the rest of the protocol.
export const PAIRING_PROTOCOL = "SPAKE2-P256-SHA256-HKDF-HMAC";
export const CONFIRMATION_KEYS_LABEL = "ConfirmationKeys";

export const DESKTOP_IDENTITY_LABEL = "quellora-desktop"; // 16 bytes
export const CLIENT_IDENTITY_LABEL = "quellora-client"; // 15 bytes
export const SCRYPT_SALT_LABEL = "quellora-pairing-scrypt-salt-1"; // 30 bytes
export const CONTENT_KEY_LABEL = "quellora-pairing-content-key-v1"; // 31 bytes

export const QR_PAYLOAD_PREFIX = "quellora-pairing:v1:";
