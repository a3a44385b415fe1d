"""Checks of the test-side SPAKE2: the curve and its constants, and the vectors the page is
tested against, recomputed from scratch."""

import hashlib
import json
import os
import unittest

import spake2_p256 as s

HERE = os.path.dirname(os.path.abspath(__file__))


def iterated_hash(seed, count):
    value = seed
    for _ in range(count):
        value = hashlib.sha256(value).digest()
    return value


class CurveTest(unittest.TestCase):
    def test_generator_and_order(self):
        self.assertTrue(s.on_curve(s.G))
        self.assertIsNone(s.mul(s.N_ORDER, s.G))
        self.assertEqual(s.mul(s.N_ORDER - 1, s.G), s.neg(s.G))

    def test_m_and_n_follow_from_their_published_seeds(self):
        # The seeds' iterated SHA-256, read as a compressed point; the first valid one is taken.
        for tag, expected in (("M", s.M_HEX), ("N", s.N_HEX)):
            seed = ("1.2.840.10045.3.1.7 point generation seed (%s)" % tag).encode()
            for index in range(1, 100):
                raw = b"".join(iterated_hash(seed, i) for i in range(index, index + 2))[:33]
                candidate = bytes([(raw[0] & 1) | 2]) + raw[1:]
                try:
                    s.decode_point(candidate)
                except ValueError:
                    continue
                self.assertEqual(candidate.hex(), expected)
                break

    def test_labels_have_their_fixed_lengths(self):
        self.assertEqual([len(s.DESKTOP_IDENTITY_LABEL), len(s.CLIENT_IDENTITY_LABEL),
                          len(s.SCRYPT_SALT_LABEL), len(s.CONTENT_KEY_LABEL)], [16, 15, 30, 31])

    def test_malformed_points_are_refused(self):
        good = bytes.fromhex(json.load(open(os.path.join(HERE, "vectors.json")))["exchange"]["X"])
        for bad in (good[:64], b"\x05" + good[1:], good[:64] + bytes([good[64] ^ 1])):
            with self.assertRaises(ValueError):
                s.decode_point(bad)


class VectorsTest(unittest.TestCase):
    def setUp(self):
        with open(os.path.join(HERE, "vectors.json")) as handle:
            self.vectors = json.load(handle)

    def test_key_schedule_vectors(self):
        for case in self.vectors["schedule"]:
            with self.subTest(id_a=case["id_a"], id_b=case["id_b"]):
                got = s.schedule(int(case["w"], 16), int(case["x"], 16), int(case["y"], 16),
                                 case["id_a"].encode(), case["id_b"].encode(), case["aad"].encode())
                for key, value in got.items():
                    self.assertEqual(value, case[key], key)

    def test_exchange_vector_and_the_client_side_agree(self):
        case = self.vectors["exchange"]
        got = s.exchange(case["pairing_id"], case["code"], int(case["x"], 16), int(case["y"], 16))
        for key, value in got.items():
            self.assertEqual(value, case[key], key)
        answer = s.respond(case["pairing_id"], "7k3m q9tz", case["initiator_share"], int(case["y"], 16))
        self.assertEqual(answer["responder_share"], case["responder_share"])
        self.assertEqual(answer["responder_confirm"], case["responder_confirm"])
        self.assertEqual(answer["expected_desktop_confirm"], case["desktop_confirm"])
        self.assertEqual(answer["content_key"], case["content_key"])

    def test_the_protocol_document_shows_these_values(self):
        with open(os.path.join(HERE, "..", "..", "docs", "pairing-protocol.md")) as handle:
            document = handle.read()
        for key, value in self.vectors["exchange"].items():
            self.assertIn(value, document, key)
        for label in (s.DESKTOP_IDENTITY_LABEL, s.CLIENT_IDENTITY_LABEL, s.SCRYPT_SALT_LABEL,
                      s.CONTENT_KEY_LABEL, s.M_HEX.encode(), s.N_HEX.encode()):
            self.assertIn("`%s`" % label.decode(), document)


if __name__ == "__main__":
    unittest.main()
