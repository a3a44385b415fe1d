"""An independent SPAKE2 over P-256 for the tests: plain Python integers for the curve, hashlib
for SHA-256 and scrypt, hmac for HMAC and HKDF. It shares no code with the page; the page's
exchange is checked against it on fixed randomness, and tests play the client side with it.

As a program it reads one JSON object on standard input and writes one JSON object:
  {"op": "exchange", "pairing_id", "code", "x", "y"}     both sides on fixed scalars (hex)
  {"op": "respond", "pairing_id", "code", "initiator_share", "y"?}
                                                         the client's answer to a window
  {"op": "schedule", "w", "x", "y", "id_a", "id_b", "aad"}  the bare key schedule (hex and text)
  {"op": "wn", "w"}                                      the point w·N (a hostile share)
"""

import base64
import hashlib
import hmac
import json
import re
import secrets
import sys

# P-256 (SEC 2 / FIPS 186-4).
P = 0xFFFFFFFF00000001000000000000000000000000FFFFFFFFFFFFFFFFFFFFFFFF
A = P - 3
B = 0x5AC635D8AA3A93E7B3EBBD55769886BC651D06B0CC53B0F63BCE3C3E27D2604B
G = (0x6B17D1F2E12C4247F8BCE6E563A440F277037D812DEB33A0F4A13945D898C296,
     0x4FE342E2FE1A7F9B8EE7EB4A7C0F9E162BCE33576B315ECECBB6406837BF51F5)
N_ORDER = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551

M_HEX = "02886e2f97ace46e55ba9dd7242579f2993b64e16ef3dcab95afd497333d8fa12f"
N_HEX = "03d8bbd6c639c62937b04d997f38c3770719c629d7014d49a24b4f98baa1292b49"

PROTOCOL = "SPAKE2-P256-SHA256-HKDF-HMAC"
DESKTOP_IDENTITY_LABEL = b"quellora-desktop"
CLIENT_IDENTITY_LABEL = b"quellora-client"
SCRYPT_SALT_LABEL = b"quellora-pairing-scrypt-salt-1"
CONTENT_KEY_LABEL = b"quellora-pairing-content-key-v1"
ALPHABET = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789"

INFINITY = None


def on_curve(pt):
    if pt is INFINITY:
        return False
    x, y = pt
    return 0 <= x < P and 0 <= y < P and (y * y - (x * x * x + A * x + B)) % P == 0


def add(p1, p2):
    if p1 is INFINITY:
        return p2
    if p2 is INFINITY:
        return p1
    x1, y1 = p1
    x2, y2 = p2
    if x1 == x2:
        if (y1 + y2) % P == 0:
            return INFINITY
        slope = (3 * x1 * x1 + A) * pow(2 * y1, -1, P) % P
    else:
        slope = (y2 - y1) * pow(x2 - x1, -1, P) % P
    x3 = (slope * slope - x1 - x2) % P
    return (x3, (slope * (x1 - x3) - y1) % P)


def neg(pt):
    return INFINITY if pt is INFINITY else (pt[0], (-pt[1]) % P)


def mul(k, pt):
    result = INFINITY
    addend = pt
    while k > 0:
        if k & 1:
            result = add(result, addend)
        addend = add(addend, addend)
        k >>= 1
    return result


def decode_point(data):
    if len(data) == 65 and data[0] == 4:
        pt = (int.from_bytes(data[1:33], "big"), int.from_bytes(data[33:], "big"))
    elif len(data) == 33 and data[0] in (2, 3):
        x = int.from_bytes(data[1:], "big")
        if x >= P:
            raise ValueError("x out of range")
        y = pow((x * x * x + A * x + B) % P, (P + 1) // 4, P)
        if (y & 1) != (data[0] & 1):
            y = P - y
        pt = (x, y)
    else:
        raise ValueError("bad point encoding")
    if not on_curve(pt):
        raise ValueError("not on the curve")
    return pt


def encode_point(pt):
    return b"\x04" + pt[0].to_bytes(32, "big") + pt[1].to_bytes(32, "big")


M = decode_point(bytes.fromhex(M_HEX))
N = decode_point(bytes.fromhex(N_HEX))


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def unb64url(text):
    if not re.fullmatch(r"[A-Za-z0-9_-]+", text):
        raise ValueError("not base64url")
    return base64.urlsafe_b64decode(text + "=" * (-len(text) % 4))


def hkdf_sha256(ikm, salt, info, length):
    prk = hmac.new(salt, ikm, hashlib.sha256).digest()
    out, block, counter = b"", b"", 1
    while len(out) < length:
        block = hmac.new(prk, block + info + bytes([counter]), hashlib.sha256).digest()
        out += block
        counter += 1
    return out[:length]


def normalize_code(code):
    cleaned = re.sub(r"[\s-]", "", code.upper())
    if len(cleaned) != 8 or any(c not in ALPHABET for c in cleaned):
        raise ValueError("bad code")
    return cleaned


def password_scalar(pairing_id, code):
    if not re.fullmatch(r"pair_[A-Za-z0-9_-]{43}", pairing_id):
        raise ValueError("bad pairing id")
    salt = SCRYPT_SALT_LABEL + b"\x00" + pairing_id.encode()
    raw = hashlib.scrypt(normalize_code(code).encode(), salt=salt, n=32768, r=8, p=1,
                         maxmem=64 * 1024 * 1024, dklen=40)
    w = int.from_bytes(raw, "big") % N_ORDER
    if w == 0:
        raise ValueError("zero password scalar")
    return w


def identities(pairing_id):
    return (DESKTOP_IDENTITY_LABEL + b"\x00" + pairing_id.encode(),
            CLIENT_IDENTITY_LABEL + b"\x00" + pairing_id.encode())


def share(role, w, scalar):
    return add(mul(scalar, G), mul(w, M if role == "A" else N))


def field(data):
    return len(data).to_bytes(8, "little") + data


def schedule(w, x, y, id_a, id_b, aad):
    """Both sides of one exchange: each computes K its own way, and the two must agree."""
    X = share("A", w, x)
    Y = share("B", w, y)
    k_a = mul(x, add(Y, neg(mul(w, N))))
    k_b = mul(y, add(X, neg(mul(w, M))))
    if k_a != k_b or k_a is INFINITY:
        raise AssertionError("the two sides disagree on K")
    tt = b"".join(field(part) for part in (
        id_a, id_b, encode_point(X), encode_point(Y), encode_point(k_a), w.to_bytes(32, "big")))
    digest = hashlib.sha256(tt).digest()
    ke, ka = digest[:16], digest[16:]
    kc = hkdf_sha256(ka, b"", b"ConfirmationKeys" + aad, 32)
    return {
        "w": w.to_bytes(32, "big").hex(), "X": encode_point(X).hex(), "Y": encode_point(Y).hex(),
        "K": encode_point(k_a).hex(), "TT": tt.hex(), "Ke": ke.hex(), "Ka": ka.hex(),
        "KcA": kc[:16].hex(), "KcB": kc[16:].hex(),
        "cA": hmac.new(kc[:16], tt, hashlib.sha256).hexdigest(),
        "cB": hmac.new(kc[16:], tt, hashlib.sha256).hexdigest(),
    }


def exchange(pairing_id, code, x, y):
    w = password_scalar(pairing_id, code)
    id_a, id_b = identities(pairing_id)
    out = schedule(w, x, y, id_a, id_b, PROTOCOL.encode())
    out["content_key"] = b64url(hkdf_sha256(bytes.fromhex(out["Ke"]), b"", CONTENT_KEY_LABEL, 32))
    out["initiator_share"] = b64url(bytes.fromhex(out["X"]))
    out["responder_share"] = b64url(bytes.fromhex(out["Y"]))
    out["desktop_confirm"] = b64url(bytes.fromhex(out["cA"]))
    out["responder_confirm"] = b64url(bytes.fromhex(out["cB"]))
    return out


def respond(pairing_id, code, initiator_share, y=None):
    """The client's side: its share, its confirmation, the confirmation it expects back and
    the content key, from what the window published and the code the user typed."""
    w = password_scalar(pairing_id, code)
    X = decode_point(unb64url(initiator_share))
    y = y or (secrets.randbelow(N_ORDER - 1) + 1)
    Y = share("B", w, y)
    K = mul(y, add(X, neg(mul(w, M))))
    if K is INFINITY:
        raise ValueError("identity K")
    id_a, id_b = identities(pairing_id)
    tt = b"".join(field(part) for part in (
        id_a, id_b, encode_point(X), encode_point(Y), encode_point(K), w.to_bytes(32, "big")))
    digest = hashlib.sha256(tt).digest()
    kc = hkdf_sha256(digest[16:], b"", b"ConfirmationKeys" + PROTOCOL.encode(), 32)
    return {
        "responder_share": b64url(encode_point(Y)),
        "responder_confirm": b64url(hmac.new(kc[16:], tt, hashlib.sha256).digest()),
        "expected_desktop_confirm": b64url(hmac.new(kc[:16], tt, hashlib.sha256).digest()),
        "content_key": b64url(hkdf_sha256(digest[:16], b"", CONTENT_KEY_LABEL, 32)),
    }


def main():
    request = json.load(sys.stdin)
    op = request["op"]
    if op == "exchange":
        out = exchange(request["pairing_id"], request["code"], int(request["x"], 16), int(request["y"], 16))
    elif op == "respond":
        y = int(request["y"], 16) if request.get("y") else None
        out = respond(request["pairing_id"], request["code"], request["initiator_share"], y)
    elif op == "schedule":
        out = schedule(int(request["w"], 16), int(request["x"], 16), int(request["y"], 16),
                       request["id_a"].encode(), request["id_b"].encode(), request["aad"].encode())
    elif op == "wn":
        out = {"point": encode_point(mul(int(request["w"], 16), N)).hex()}
    else:
        raise SystemExit("unknown op")
    json.dump(out, sys.stdout)
    sys.stdout.write("\n")


if __name__ == "__main__":
    main()
