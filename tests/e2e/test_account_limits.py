"""The account's connection limit as SOCKS5 logins see it, and answers that refuse."""
import json
import time
import unittest
import urllib.error
import urllib.parse
import urllib.request

import harness
from authclient import xxtea_decrypt, xxtea_encrypt
from faulty_peers import FaultyAuthService, other_key
from harness import EchoServer, login, node_with_service, open_relay

SUCCESS = b"\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00"


class AccountLimits(harness.NodeCase):
    accounts = [
        "zero pw 0 - -",
        "three pw 3 - -",
        "badhex pw 5 - -",
        "wrongkey pw 5 - -",
        "nonjson pw 5 - -",
        "array pw 5 - -",
        "empty pw 5 - -",
        "denied pw 5 - - deny",
        "err500 pw 5 - -",
    ]
    # Broken answers come from a double in front of the service, for these users only.
    answer_faults = {"badhex": "badhex", "wrongkey": "wrongkey", "nonjson": "nonjson", "array": "array",
                     "empty": "empty", "err500": "status500"}

    @classmethod
    def setUpClass(cls):
        def through_double(real_url):
            cls.double = FaultyAuthService(real_url, key=harness.KEY)
            for userid, fault in cls.answer_faults.items():
                cls.double.set_answer_fault(userid, fault)
            return cls.double.url

        cls.auth, cls.node = node_with_service(cls.accounts, auth_url=through_double)
        cls.echo = EchoServer()

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.double.close()

    def ask_double(self, userid):
        query = urllib.parse.urlencode({"userid": userid, "password": "pw", "nodeip": "127.0.0.1"})
        try:
            with urllib.request.urlopen(self.double.url + "?" + query, timeout=10) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def test_the_double_breaks_each_answer_as_its_user_is_meant_to_see(self):
        success = {"errcode": 0, "maxconn": 5}
        key = harness.KEY

        def plain(body):
            return xxtea_decrypt(bytes.fromhex(body.decode()), key)

        # Its cipher is the service's own, so re-encrypted answers differ from a real one only as meant.
        status, real = self.ask_double("denied")
        self.assertEqual(status, 200)
        self.assertEqual(xxtea_encrypt(plain(real), key).hex().encode(), real)

        status, body = self.ask_double("badhex")
        self.assertEqual((status, body[:1]), (200, b" "))
        self.assertEqual(json.loads(plain(body[1:])), success)

        status, body = self.ask_double("wrongkey")
        self.assertEqual(status, 200)
        self.assertIsNone(plain(body))
        self.assertEqual(json.loads(xxtea_decrypt(bytes.fromhex(body.decode()), other_key(key))), success)

        status, body = self.ask_double("nonjson")
        self.assertEqual(status, 200)
        with self.assertRaises(ValueError):
            json.loads(plain(body))

        status, body = self.ask_double("array")
        self.assertEqual((status, json.loads(plain(body))), (200, [success]))

        self.assertEqual(self.ask_double("empty"), (200, b""))

        status, body = self.ask_double("err500")
        self.assertEqual((status, json.loads(plain(body))), (500, success))

        # Users without a fault get the service's answer untouched.
        status, body = self.ask_double("zero")
        self.assertEqual((status, json.loads(plain(body))), (200, {"errcode": 0, "maxconn": 0}))

    def test_maxconn_zero_sequence(self):
        # The first login makes the entry whatever maxconn is.
        s, reply = open_relay("zero", "pw", "127.0.0.1", self.echo.port)
        self.assertEqual(reply, SUCCESS)
        asked = self.auth.queries("zero")
        # With its relay live, the cached limit 0 is below the live count: refused without a query.
        t, rep = login("zero", "pw")
        self.assertEqual(rep, b"\x01\xff")
        t.close()
        self.assertEqual(self.auth.queries("zero"), asked)
        s.close()
        # Once the relay is over (its teardown follows the close), the cache no longer answers yes
        # (0 is not above 0), the service is asked, and its maxconn 0 is not above 0 either.
        for _ in range(50):
            t, rep = login("zero", "pw")
            t.close()
            if self.auth.queries("zero") > asked:
                break
            time.sleep(0.05)
        self.assertEqual(rep, b"\x01\xff")
        self.assertEqual(self.auth.queries("zero"), asked + 1)

    def test_a_full_account_asks_the_service_and_follows_its_answer(self):
        relays = [open_relay("three", "pw", "127.0.0.1", self.echo.port)[0] for _ in range(3)]
        asked = self.auth.queries("three")
        t, rep = login("three", "pw")
        t.close()
        self.assertEqual(rep, b"\x01\xff")
        self.assertEqual(self.auth.queries("three"), asked + 1)
        self.auth.set_accounts([a if not a.startswith("three ") else "three pw 4 - -" for a in self.accounts])
        t, rep = login("three", "pw")
        self.assertEqual(rep, b"\x01\x00")
        t.close()
        for s in relays:
            s.close()

    def test_answers_that_are_not_a_success_refuse_the_login(self):
        for user in ("badhex", "wrongkey", "nonjson", "array", "empty", "denied"):
            with self.subTest(user=user):
                s, rep = login(user, "pw")
                self.assertEqual(rep, b"\x01\xff")
                s.close()
        # The status is not looked at: the body decides.
        s, rep = login("err500", "pw")
        self.assertEqual(rep, b"\x01\x00")
        s.close()


if __name__ == "__main__":
    unittest.main()
