#!/usr/bin/python3
"""tonemill-batch on a local Dask cluster of worker processes on 127.0.0.1,
started and stopped here: its results against `tonemill analyze` in one
process, a worker killed and a tool killed mid-run, a damaged film among good
ones, a rerun that resumes.

    batch_test.py TONEMILL_BATCH TONEMILL DATA_DIR   (ctest passes them)
"""

import importlib.machinery
import importlib.util
import json
import logging
import os
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import warnings

BATCH, TONEMILL, DATA = sys.argv[1:4] if len(sys.argv) >= 4 else (None, None, None)

# Small films cut into 6-frame segments: HEVC with cuts before frames 4 and
# 8 and AV1 4:4:4 with a cut before frame 4 (in both, the scene of frames 4
# to 7 runs across the second segment's start), and a film that carries
# HDR10+ (so the audit has something to say); the damaged one is cut inside
# a frame. Few segments, since every one starts the tool (under qemu in the
# arm64 stage).
FILMS = ["analyze/grey-bands-hevc.mkv", "analyze/colour-bands-av1.ivf", "containers/hevc-synthetic.mkv"]
GREY, COLOUR, CARRIED = (os.path.splitext(os.path.basename(film))[0] for film in FILMS)
DAMAGED = "containers/cut-hevc.mkv"
SEGMENT_FRAMES = "6"
OUTPUT_FILES = ("measured.json", "analysis.csv", "report.html")


def data(name):
    # Absolute, as tonemill-batch hands films to its workers: the report
    # names the film as it was given.
    return os.path.abspath(os.path.join(DATA, name))


def load_batch_module():
    loader = importlib.machinery.SourceFileLoader("tonemill_batch", BATCH)
    module = importlib.util.module_from_spec(importlib.util.spec_from_loader(loader.name, loader))
    loader.exec_module(module)
    return module


def wrapper(folder, name, before_exec):
    """A tonemill that runs `before_exec` (shell) and then the real one."""
    path = os.path.join(folder, name)
    with open(path, "w") as script:
        script.write("#!/bin/sh\n%s\nexec %s \"$@\"\n" % (before_exec, shlex.quote(TONEMILL)))
    os.chmod(path, 0o755)
    return path


class NamesAndSegments(unittest.TestCase):
    """The naming rule and the cutting into segments, without a cluster."""

    def test_film_names(self):
        batch = load_batch_module()
        cases = [
            (["/a/film.mkv", "/b/film.mp4", "/c/film.ts"], ["film", "film-2", "film-3"]),
            (["/a/x.mkv", "/b/x-2.mkv", "/c/x.mkv"], ["x", "x-2", "x-3"]),  # a taken -2 is skipped
            (["/a/film.2160p.mkv", "/a/noext"], ["film.2160p", "noext"]),
        ]
        for films, names in cases:
            with self.subTest(films=films):
                self.assertEqual(batch.film_names(films), names)

    def test_segments_cover_every_frame_once(self):
        batch = load_batch_module()
        cases = [(12, 5, [(0, 4), (5, 9), (10, 11)]), (10, 5, [(0, 4), (5, 9)]), (3, 2400, [(0, 2)]),
                 (1, 1, [(0, 0)])]
        for frames, size, spans in cases:
            with self.subTest(frames=frames, size=size):
                self.assertEqual(batch.segments_of(frames, size), spans)


class Batch(unittest.TestCase):
    cluster = None

    @classmethod
    def setUpClass(cls):
        warnings.simplefilter("ignore", DeprecationWarning)  # Debian's tornado under distributed
        from distributed import Client, LocalCluster

        cls.work = tempfile.mkdtemp(prefix="tonemill-batch-test-")
        cls.cluster = LocalCluster(n_workers=3, threads_per_worker=1, processes=True, host="127.0.0.1",
                                   dashboard_address=None, silence_logs=logging.CRITICAL)
        cls.client = Client(cls.cluster)
        # The single-process results, once per film.
        cls.reference = os.path.join(cls.work, "reference")
        for film in FILMS:
            name = os.path.splitext(os.path.basename(film))[0]
            subprocess.run([TONEMILL, "analyze", data(film), "--out", os.path.join(cls.reference, name)],
                           check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.cluster.close()
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.out = tempfile.mkdtemp(prefix="catalogue-", dir=self.work)
        self.client.wait_for_workers(3, timeout=60)

    def batch(self, films, *options, cluster=True, tonemill=TONEMILL, check=None):
        arguments = [BATCH, "analyze", *map(data, films), "--out", self.out, "--segment-frames", SEGMENT_FRAMES,
                     "--tonemill", tonemill, *options]
        if cluster:
            arguments += ["--scheduler", self.cluster.scheduler_address]
        done = subprocess.run(arguments, capture_output=True, text=True, timeout=100)
        if check is not None:
            self.assertEqual(done.returncode, check, done.stdout + done.stderr)
        return done

    def summary(self):
        with open(os.path.join(self.out, "batch.json")) as handle:
            summary = json.load(handle)
        return summary, {film["name"]: film for film in summary["films"]}

    def assert_same_as_single_process(self, films):
        for film in films:
            name = os.path.splitext(os.path.basename(film))[0]
            for file in OUTPUT_FILES:
                with self.subTest(film=film, file=file):
                    with open(os.path.join(self.out, name, file), "rb") as got, \
                            open(os.path.join(self.reference, name, file), "rb") as expected:
                        self.assertEqual(got.read(), expected.read())

    def assert_nothing_half_written(self):
        hidden = [name for name in os.listdir(self.out) if name.startswith(".")]
        self.assertEqual(hidden, [])

    def test_local_cluster_gives_the_single_process_results(self):
        # The embedded cluster (two processes), every film cut into segments.
        done = self.batch(FILMS, "--workers", "2", cluster=False, check=0)
        self.assert_same_as_single_process(FILMS)
        self.assert_nothing_half_written()
        summary, films = self.summary()
        self.assertEqual(len(summary["workers"]), 2)
        for film in FILMS:
            entry = films[os.path.splitext(os.path.basename(film))[0]]
            self.assertEqual((entry["status"], entry["error"]), ("done", None))
            self.assertEqual(entry["segments"], -(-entry["frames"] // int(SEGMENT_FRAMES)))
            self.assertTrue(set(entry["workers"]) <= set(summary["workers"]))
            self.assertIn("%s done" % entry["name"], done.stdout)

    def test_worker_killed_mid_run_changes_nothing(self):
        # Segments slowed down so that one is running when its worker dies.
        slow = wrapper(self.out, "slow-tonemill", 'case " $* " in *" --rows "*) sleep 0.5;; esac')
        run = subprocess.Popen([BATCH, "analyze", *map(data, FILMS), "--out", self.out, "--segment-frames",
                                SEGMENT_FRAMES, "--tonemill", slow, "--scheduler", self.cluster.scheduler_address],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        killed = None
        deadline = time.monotonic() + 60
        while killed is None and time.monotonic() < deadline and run.poll() is None:
            rows = [name for folder in os.listdir(self.out) if folder.endswith(".partial")
                    for name in os.listdir(os.path.join(self.out, folder)) if name.endswith(".rows")]
            busy = [worker for worker, keys in self.client.processing().items()
                    if any(key.startswith("tonemill-segment-") for key in keys)]
            if rows and busy:
                pids = self.client.run(os.getpid, workers=busy[:1])
                killed = busy[0]
                os.kill(pids[killed], signal.SIGKILL)
            time.sleep(0.05)
        output, _ = run.communicate(timeout=100)
        self.assertIsNotNone(killed, "no segment was running after the first one finished\n" + output)
        self.assertEqual(run.returncode, 0, output)
        self.assert_same_as_single_process(FILMS)
        self.assert_nothing_half_written()

    def test_tool_killed_once_per_segment_is_rerun(self):
        # Every segment's first run dies by a signal; Dask's retries run it again.
        once = wrapper(self.out, "dies-once", 'for a in "$@"; do case $a in *.rows) '
                       'mark="$a.tried"; [ -e "$mark" ] || { : > "$mark"; kill -9 $$; };; esac; done')
        self.batch(FILMS[:1], tonemill=once, check=0)
        self.assert_same_as_single_process(FILMS[:1])
        self.assert_nothing_half_written()

    def test_failed_films_fail_alone(self):
        # A damaged film (the tool refuses it: status 1, not retried) and a
        # film whose segments fail on every try (status 2, retried, then
        # given up) beside a good one.
        failing = wrapper(self.out, "cannot-write", 'case "$*" in *%s*--rows*) ' % COLOUR +
                          'echo "tonemill: rows: No space left on device" >&2; exit 2;; esac')
        done = self.batch([DAMAGED, FILMS[1], FILMS[0]], tonemill=failing, check=1)
        self.assert_same_as_single_process(FILMS[:1])
        self.assert_nothing_half_written()
        _, films = self.summary()
        self.assertEqual(films[GREY]["status"], "done")
        for name, error in [("cut-hevc", r"^tonemill: .*cut-hevc\.mkv: "),
                            (COLOUR, r"^tonemill: rows: No space left on device$")]:
            with self.subTest(name=name):
                self.assertEqual(films[name]["status"], "failed")
                self.assertRegex(films[name]["error"], error)
                self.assertFalse(os.path.exists(os.path.join(self.out, name)))
                self.assertIn("%s failed" % name, done.stdout)

    def test_rerun_skips_complete_films(self):
        self.batch(FILMS[:2], check=0)
        kept = os.path.join(self.out, GREY, "measured.json")
        before = os.stat(kept)
        # The second film lost a file: no longer complete, measured again. A
        # folder of someone else's where the third film's results would go is
        # left alone.
        os.remove(os.path.join(self.out, COLOUR, "analysis.csv"))
        foreign = os.path.join(self.out, CARRIED)
        os.mkdir(foreign)
        with open(os.path.join(foreign, "notes.txt"), "w") as notes:
            notes.write("mine\n")

        done = self.batch(FILMS, check=1)
        after = os.stat(kept)
        self.assertEqual((after.st_ino, after.st_mtime_ns), (before.st_ino, before.st_mtime_ns))
        self.assert_same_as_single_process(FILMS[:2])
        _, films = self.summary()
        self.assertEqual(films[GREY]["status"], "skipped")
        self.assertIsNotNone(films[GREY]["frames"])
        self.assertEqual(films[COLOUR]["status"], "done")
        self.assertEqual(films[CARRIED]["status"], "failed")
        self.assertEqual(os.listdir(foreign), ["notes.txt"])
        self.assertIn("%s skipped" % GREY, done.stdout)

        # Other analysis options: the complete folder is made again.
        self.batch(FILMS[:1], "--per-frame", check=0)
        _, films = self.summary()
        self.assertEqual((films[GREY]["status"], films[GREY]["analysis_options"]),
                         ("done", ["--per-frame"]))
        self.assertNotEqual(os.stat(kept).st_ino, before.st_ino)

    def test_usage_and_cluster_errors(self):
        environment = dict(os.environ, DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="1s")
        cases = [
            ["analyze", "--out", self.out],  # no film
            ["analyze", data(FILMS[0]), "--out", self.out, "--segment-frames", "0"],
            ["analyze", data(FILMS[0]), "--out", self.out, "--workers", "2", "--scheduler", "tcp://127.0.0.1:1"],
            ["analyze", data(FILMS[0]), "--out", self.out, "--scheduler", "tcp://127.0.0.1:1"],  # nobody there
        ]
        for arguments in cases:
            with self.subTest(arguments=arguments):
                done = subprocess.run([BATCH, *arguments], capture_output=True, text=True, timeout=30,
                                      env=environment)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.out, "batch.json")))


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:])
