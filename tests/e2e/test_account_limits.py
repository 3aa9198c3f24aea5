"""The account's connection limit as SOCKS5 logins see it, and answers that refuse."""
import time
import unittest

import harness
from harness import login, open_relay

SUCCESS = b"\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00"


class AccountLimits(harness.NodeCase):
    accounts = [
        "zero pw 0 - -",
        "three pw 3 - -",
        "badhex pw 5 - - badhex",
        "wrongkey pw 5 - - wrongkey",
        "nonjson pw 5 - - nonjson",
        "array pw 5 - - array",
        "empty pw 5 - - empty",
        "denied pw 5 - - deny",
        "err500 pw 5 - - status500",
    ]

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
