#!/usr/bin/python3
"""Checks that make_film.py's truth file tells what its frames show.

    /usr/bin/python3 tests/films/make_film_test.py

Makes the whole programme small (64x36) at two rates, reads the raw frames
back, and checks each claim of the truth against the pictures: a cut changes
the picture far more than the frames of a shot change, black is code 0, a
fade darkens frame by frame, a dissolve lies between its two shots, the sun
enters where said, --start and the loop give the same frames as the
programme, and the options' errors are one line with status 2.
"""

import json
import os
import subprocess
import sys
import tempfile
import unittest

import numpy as np

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "make_film.py")
W, H = 64, 36


def make(*args, truth=None):
    extra = ["--truth", truth] if truth else []
    raw = subprocess.run([sys.executable, SCRIPT, "--size", "%dx%d" % (W, H), *args, *extra, "-o", "-"],
                         capture_output=True, check=True).stdout
    return np.frombuffer(raw, np.uint16).reshape(-1, H, W, 3).astype(np.float64) / 65535.0


class Programme(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory()
        cls.films = {}
        for fps, frames in (("24000/1001", 396), ("50", 825)):
            path = os.path.join(cls.tmp.name, "truth.json")
            pictures = make("--fps", fps, "--frames", str(frames), truth=path)
            with open(path) as f:
                cls.films[fps] = (pictures, json.load(f))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def each(self):
        return self.films.values()

    def test_the_same_story_at_every_rate(self):
        for pictures, truth in self.each():
            self.assertEqual(len(pictures), truth["frames"])
            self.assertEqual(truth["programme_frames"], truth["frames"])
            self.assertEqual([s["picture"] for s in truth["shots"]],
                             ["sunset", "city", "city", "courtyard", "interior", "studio"])
            self.assertEqual(len(truth["cuts"]), 4)
            self.assertEqual((len(truth["dissolves"]), len(truth["fades"]), len(truth["black"])), (1, 1, 1))
            self.assertEqual(len(truth["sun_entries"]), 1)

    def test_cuts_change_the_picture_more_than_any_frame_of_a_shot(self):
        for pictures, truth in self.each():
            change = np.abs(np.diff(pictures, axis=0)).mean(axis=(1, 2, 3))  # change[j - 1]: frame j - 1 to j
            at_cuts = [change[j - 1] for j in truth["cuts"]]
            transitions = set(truth["cuts"])
            for r in truth["dissolves"] + truth["fades"] + truth["black"]:
                transitions.update(range(r["first"], r["last"] + 2))
            inside = [change[j - 1] for j in range(1, truth["frames"]) if j not in transitions]
            self.assertGreater(min(at_cuts), 3 * max(inside))

    def test_black_fade_and_dissolve(self):
        for pictures, truth in self.each():
            black, fade, dissolve = truth["black"][0], truth["fades"][0], truth["dissolves"][0]
            self.assertEqual(pictures[black["first"]:black["last"] + 1].max(), 0.0)
            self.assertEqual(fade["last"] + 1, black["first"])
            level = pictures.mean(axis=(1, 2, 3))
            fading = level[fade["first"] - 1:black["first"] + 1]
            self.assertTrue(np.all(np.diff(fading) < 0), fading)
            # The dissolve's frames lie between the last frame of the one shot and the first of the next.
            before, after = pictures[dissolve["first"] - 1], pictures[dissolve["last"] + 1]
            middle = pictures[(dissolve["first"] + dissolve["last"]) // 2]
            self.assertLess(np.abs(middle - before).mean(), np.abs(after - before).mean())
            self.assertLess(np.abs(middle - after).mean(), np.abs(after - before).mean())

    def test_the_sun_enters_where_the_truth_says(self):
        pq_1000_nits = 0.751827  # PQ of 1000 cd/m^2
        for pictures, truth in self.each():
            j = truth["sun_entries"][0]
            sunset = truth["shots"][0]
            brightest = pictures.max(axis=(1, 2, 3))
            # The sun's centre in the picture: the rolled-off sun, just under the peak; before, its glow.
            self.assertGreater(brightest[j], pq_1000_nits - 0.001)
            self.assertTrue(np.all(brightest[sunset["first"]:j] < pq_1000_nits - 0.002), brightest[j - 3:j])
            self.assertLessEqual(brightest.max(), pq_1000_nits + 1 / 65535)  # never above the peak, to a code

    def test_start_and_loop_give_the_programme_frames(self):
        pictures, truth = self.films["24000/1001"]
        path = os.path.join(self.tmp.name, "looped.json")
        looped = make("--frames", "20", "--start", "386", truth=path)
        np.testing.assert_array_equal(looped, np.concatenate([pictures[386:], pictures[:10]]))
        with open(path) as f:
            self.assertEqual(json.load(f)["cuts"], [10])  # the loop point: black to the first shot

    def test_peak(self):
        brightest = make("--frames", "1", "--start", "70", "--peak", "4000").max()
        self.assertGreater(brightest, 0.90)  # 4000 cd/m^2 is 0.9026 in PQ
        self.assertLessEqual(brightest, 0.902568 + 1 / 65535)

    def test_errors_are_one_line(self):
        for args in (["--size", "64", "--frames", "1"], ["--size", "64x36", "--frames", "0"],
                     ["--size", "64x36", "--frames", "1", "--fps", "0"],
                     ["--size", "64x36", "--frames", "1", "--peak", "100"]):
            with self.subTest(args=args):
                run = subprocess.run([sys.executable, SCRIPT, *args, "-o", "-"], capture_output=True, text=True)
                self.assertEqual(run.returncode, 2)
                self.assertEqual(run.stdout, "")
                self.assertIn("error:", run.stderr.splitlines()[-1])


if __name__ == "__main__":
    unittest.main()
