#!/usr/bin/python3
"""tonemill-batch on a local Dask cluster of worker processes on 127.0.0.1,
started and stopped here: its results against `tonemill analyze` in one
process, a worker killed and a tool killed mid-run, a damaged or missing film
among good ones, a rerun that resumes, films whose names collide with each
other or with the runner's own files, another film under a known name, a
second runner on the same catalogue, SIGINT, SIGTERM and SIGHUP, a scheduler
lost.

    batch_test.py TONEMILL_BATCH TONEMILL DATA_DIR   (ctest passes them)
"""

import errno
import importlib.machinery
import importlib.util
import json
import logging
import os
import re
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
# The files that do not name the film's path (report.html does).
PATHLESS_FILES = ("measured.json", "analysis.csv")
STATE = ".tonemill-batch"
# One segment a film, where the segments are not what a case tests.
WHOLE = ("--segment-frames", "100")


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


def told_findings(output):
    """The findings `tonemill analyze` printed: {"frames": N, "codes":
    {code: frames}}, or None for a film without HDR10+."""
    told = re.search(r"^carried HDR10\+: findings on (\d+) of \d+ frames\n((?:  .*\n)*)", output, re.M)
    if told is None:
        assert "carried HDR10+: none\n" in output, output
        return None
    codes = re.findall(r"^  ([a-z-]+): (\d+) frames?:", told.group(2), re.M)
    return {"frames": int(told.group(1)), "codes": {code: int(frames) for code, frames in codes}}


def process_stat(pid):
    """The fields of /proc/PID/stat after the command's name, or None."""
    try:
        with open("/proc/%d/stat" % pid) as file:
            return file.read().rsplit(")", 1)[1].split()
    except FileNotFoundError:
        return None


def process_parent(pid):
    return int(process_stat(pid)[1])


def process_alive(pid):
    fields = process_stat(pid)
    return fields is not None and fields[0] != "Z"  # a zombie has ended, its parent gone


class NamesAndSegments(unittest.TestCase):
    """The naming rule and the cutting into segments, without a cluster."""

    def test_film_names(self):
        batch = load_batch_module()
        cases = [
            (["/a/film.mkv", "/b/film.mp4", "/c/film.ts"], ["film", "film-2", "film-3"]),
            (["/a/x.mkv", "/b/x-2.mkv", "/c/x.mkv"], ["x", "x-2", "x-3"]),  # a taken -2 is skipped
            (["/a/film.2160p.mkv", "/a/noext"], ["film.2160p", "noext"]),
            # The runner's own names: batch.json and every dot name.
            (["/a/batch.json.mkv", "/a/.x.partial.mkv", "/a/.tonemill-batch.ts", "/a/.mkv"],
             ["batch.json-2", "_.x.partial", "_.tonemill-batch", "_.mkv"]),
            # Without case, as some file systems compare names.
            (["/a/Film.mkv", "/b/film.mkv", "/a/Batch.JSON.mkv"], ["Film", "film-2", "Batch.JSON-2"]),
        ]
        for films, names in cases:
            with self.subTest(films=films):
                self.assertEqual(batch.film_names(films), names)

    def test_film_names_keep_the_record(self):
        # A film batch.json records keeps its name wherever it stands on the
        # command line; another film never takes a recorded name.
        batch = load_batch_module()
        recorded = {"film": "/old/film.mkv", "film-2": "/b/film.mkv"}
        cases = [
            (["/b/film.mkv", "/old/film.mkv"], ["film-2", "film"]),
            (["/c/film.mkv", "/b/film.mkv"], ["film-3", "film-2"]),
            (["/c/other.mkv"], ["other"]),
            (["/c/FILM.mkv"], ["FILM-3"]),
        ]
        for films, names in cases:
            with self.subTest(films=films):
                self.assertEqual(batch.film_names(films, recorded), names)

    def test_record_drops_names_no_folder_takes(self):
        # Entries an earlier version made under the runner's own names: their
        # films are named anew, not sent back to batch.json or .x.partial.
        batch = load_batch_module()
        with tempfile.TemporaryDirectory() as out:
            with open(os.path.join(out, "batch.json"), "w") as record:
                json.dump({"tool": "tonemill-batch", "films": [
                    {"name": name, "film": "/a/%s.mkv" % name} for name in ("batch.json", ".x.partial", "x")]}, record)
            recorded = batch.read_record(out)
        self.assertEqual(list(recorded), ["x"])

    def test_catalogue_lock(self):
        # A second lock is refused naming the holder; a file system that
        # takes no locks lets the run go on, saying so.
        batch = load_batch_module()
        with tempfile.TemporaryDirectory() as out:
            held = batch.lock_catalogue(out, out)
            with self.assertRaisesRegex(batch.CatalogueError, r": another tonemill-batch is working on this "
                                        r"catalogue \(pid %d on [^)]+\); wait for it" % os.getpid()):
                batch.lock_catalogue(out, out)
            os.close(held)

            def no_locks(descriptor, operation):
                raise OSError(errno.ENOLCK, os.strerror(errno.ENOLCK))

            batch.fcntl.flock, flock = no_locks, batch.fcntl.flock
            try:
                self.assertIsNone(batch.lock_catalogue(out, out))
            finally:
                batch.fcntl.flock = flock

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
                                   dashboard_address=":0", silence_logs=logging.CRITICAL)
        cls.client = Client(cls.cluster)
        # The single-process results, once per film.
        cls.reference = os.path.join(cls.work, "reference")
        cls.reference_output = {}
        for film in FILMS:
            name = os.path.splitext(os.path.basename(film))[0]
            cls.reference_output[name] = subprocess.run(
                [TONEMILL, "analyze", data(film), "--out", os.path.join(cls.reference, name)],
                check=True, capture_output=True, text=True).stdout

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
        self.assertNotIn("Traceback", done.stdout + done.stderr)
        return done

    def summary(self):
        with open(os.path.join(self.out, "batch.json")) as handle:
            summary = json.load(handle)
        return summary, {film["name"]: film for film in summary["films"]}

    def assert_same_as_single_process(self, films, names=None, files=OUTPUT_FILES):
        """The folder of each film (of the same name, or of `names`) holds
        what `tonemill analyze` in one process wrote."""
        for film, name in zip(films, names or [None] * len(films)):
            source = os.path.splitext(os.path.basename(film))[0]
            for file in files:
                with self.subTest(film=film, file=file):
                    with open(os.path.join(self.out, name or source, file), "rb") as got, \
                            open(os.path.join(self.reference, source, file), "rb") as expected:
                        self.assertEqual(got.read(), expected.read())

    def assert_nothing_half_written(self):
        # Of the runner's own folder only its lock stays (a lock file removed
        # would let two runners lock two files).
        hidden = [name for name in os.listdir(self.out) if name.startswith(".")]
        self.assertEqual(hidden, [STATE])
        self.assertEqual(os.listdir(os.path.join(self.out, STATE)), ["lock"])

    def links(self, films):
        """Links at the given paths (relative to a fresh folder) to the test
        films, as a catalogue whose file names are chosen; returns their paths."""
        folder = tempfile.mkdtemp(prefix="films-", dir=self.work)
        paths = []
        for path, film in films:
            paths.append(os.path.join(folder, path))
            os.makedirs(os.path.dirname(paths[-1]), exist_ok=True)
            os.symlink(data(film), paths[-1])
        return paths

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
            # The audit's findings as the tool printed them in one process.
            self.assertEqual(entry["findings"], told_findings(self.reference_output[entry["name"]]))
        self.assertIsNotNone(films[CARRIED]["findings"])

    def test_worker_killed_mid_run_changes_nothing(self):
        # The first segment's tool hangs (as `sleep`, under the tool's pid)
        # and its worker is killed under it: the tool dies with its worker,
        # the scheduler runs the segment again on another, and the results
        # are the same.
        noted = os.path.join(self.out, "hung.pid")
        hangs = wrapper(self.out, "hangs-once", 'case " $* " in *" --rows "*) mkdir {0}.once 2>/dev/null && '
                        '{{ echo $$ > {0}.tmp; mv {0}.tmp {0}; exec sleep 60; }};; esac'.format(shlex.quote(noted)))
        run = subprocess.Popen([BATCH, "analyze", *map(data, FILMS), "--out", self.out, "--segment-frames",
                                SEGMENT_FRAMES, "--tonemill", hangs, "--scheduler", self.cluster.scheduler_address],
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        deadline = time.monotonic() + 60
        while not os.path.exists(noted) and time.monotonic() < deadline and run.poll() is None:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(noted), "no segment started")
        with open(noted) as file:
            hung = int(file.read())
        worker_of = {pid: worker for worker, pid in self.client.run(os.getpid).items()}
        self.assertIn(process_parent(hung), worker_of)
        os.kill(process_parent(hung), signal.SIGKILL)
        while process_alive(hung) and time.monotonic() < deadline:
            time.sleep(0.05)
        output, _ = run.communicate(timeout=100)
        self.assertFalse(process_alive(hung), "the tool outlived its worker")
        self.assertEqual(run.returncode, 0, output)
        self.assertNotIn("Traceback", output)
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
        # A film that is not there and a folder given as one are told
        # before any task, with the reason.
        missing = os.path.join(self.out, "missing.mkv")
        folder = os.path.join(self.work, "folder.mkv")
        os.makedirs(folder, exist_ok=True)
        done = self.batch([DAMAGED, FILMS[1], FILMS[0], missing, folder], tonemill=failing, check=1)
        self.assert_same_as_single_process(FILMS[:1])
        self.assert_nothing_half_written()
        _, films = self.summary()
        self.assertEqual(films[GREY]["status"], "done")
        for name, error in [("cut-hevc", r"^tonemill: .*cut-hevc\.mkv: "),
                            (COLOUR, r"^tonemill: rows: No space left on device$"),
                            ("missing", r"^tonemill-batch: %s: No such file or directory$" % re.escape(missing)),
                            ("folder", r"^tonemill-batch: %s: not a regular file$" % re.escape(folder))]:
            with self.subTest(name=name):
                self.assertEqual(films[name]["status"], "failed")
                self.assertRegex(films[name]["error"], error)
                self.assertFalse(os.path.exists(os.path.join(self.out, name)))
                self.assertIn("%s failed" % name, done.stdout)

    def test_assume_pq_reaches_the_segments(self):
        # An untagged 8-bit film, and one tagged HLG, are refused by the
        # segments, naming the option; with it the film is measured as the
        # single run measures it.
        for film in ("hdr10/untagged-8bit.mkv", "analyze/hlg-tagged.mkv"):
            name = os.path.splitext(os.path.basename(film))[0]
            with self.subTest(film=film):
                self.batch([film], check=1)
                _, films = self.summary()
                self.assertEqual(films[name]["status"], "failed")
                self.assertIn("say so with --assume-pq", films[name]["error"])
                self.batch([film], "--assume-pq", check=0)
                _, films = self.summary()
                self.assertEqual(films[name]["status"], "done")
                reference = os.path.join(self.work, "assumed-" + name)
                subprocess.run([TONEMILL, "analyze", data(film), "--assume-pq", "--out", reference], check=True,
                               capture_output=True)
                for file in ("measured.json", "analysis.csv"):
                    with open(os.path.join(self.out, name, file), "rb") as got, \
                            open(os.path.join(reference, file), "rb") as expected:
                        self.assertEqual(got.read(), expected.read(), file)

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
        # The record grows: the films of the earlier run keep their entries.
        self.assertEqual([(name, films[name]["status"]) for name in (GREY, COLOUR, CARRIED)],
                         [(GREY, "done"), (COLOUR, "done"), (CARRIED, "failed")])

    def test_usage_and_cluster_errors(self):
        environment = dict(os.environ, DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="1s")
        cases = [
            ["analyze", "--out", self.out],  # no film
            ["analyze", data(FILMS[0]), "--out", self.out, "--segment-frames", "0"],
            ["analyze", data(FILMS[0]), "--out", self.out, "--workers", "2", "--scheduler", "tcp://127.0.0.1:1"],
            ["analyze", data(FILMS[0]), "--out", self.out, "--scheduler", "tcp://127.0.0.1:1"],  # nobody there
            ["--serve-local-cluster", "x"],  # the local cluster's process, started wrongly
        ]
        for arguments in cases:
            with self.subTest(arguments=arguments):
                done = subprocess.run([BATCH, *arguments], capture_output=True, text=True, timeout=30,
                                      env=environment)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.out, "batch.json")))

    def test_record_not_ours_is_kept(self):
        # A batch.json the runner cannot read or did not write is not
        # replaced by a record that forgot it.
        for text in ["{not json", '{"tool": "someone else", "films": []}\n', '{"tool": "tonemill-batch"}\n']:
            with self.subTest(text=text):
                with open(os.path.join(self.out, "batch.json"), "w") as record:
                    record.write(text)
                done = self.batch(FILMS[:1], check=2)
                self.assertRegex(done.stderr, r"^tonemill-batch: .*batch\.json: [^\n]*; move it aside or choose "
                                 r"another --out\n$")
                with open(os.path.join(self.out, "batch.json")) as record:
                    self.assertEqual(record.read(), text)

    def test_another_film_under_a_known_name(self):
        # The same path holding another film, and another path with the same
        # file name: each is measured, into its own folder.
        here, there = self.links([("a/film.mkv", FILMS[0]), ("b/film.mkv", FILMS[2])])
        self.batch([here], *WHOLE, check=0)
        os.unlink(here)
        os.symlink(data(FILMS[2]), here)
        done = self.batch([there, here], *WHOLE, check=0)
        self.assertNotIn("skipped (", done.stdout)
        self.assert_same_as_single_process([FILMS[2], FILMS[2]], ["film", "film-2"], PATHLESS_FILES)
        _, films = self.summary()
        self.assertEqual({name: (entry["film"], entry["status"]) for name, entry in films.items()},
                         {"film": (here, "done"), "film-2": (there, "done")})
        # Unchanged, both are skipped.
        done = self.batch([here, there], *WHOLE, check=0)
        self.assertEqual(done.stdout.count("skipped ("), 2, done.stdout)

    def test_names_that_collide(self):
        # File names that would be the runner's own files (x's rows went to
        # .x.partial/, the record is batch.json) and two films of one name.
        cases = [("x.mkv", FILMS[0], "x"), (".x.partial.mkv", FILMS[2], "_.x.partial"),
                 ("batch.json.mkv", FILMS[2], "batch.json-2"), (".tonemill-batch.mkv", FILMS[0], "_.tonemill-batch"),
                 ("one/a.mkv", FILMS[0], "a"), ("two/a.mkv", FILMS[2], "a-2")]
        paths = self.links([(path, film) for path, film, _ in cases])
        self.batch(paths, *WHOLE, check=0)
        names = [name for _, _, name in cases]
        self.assert_same_as_single_process([film for _, film, _ in cases], names, PATHLESS_FILES)
        self.assert_nothing_half_written()
        _, films = self.summary()
        self.assertEqual({name: films[name]["film"] for name in names}, dict(zip(names, paths)))

    def test_second_runner_on_a_catalogue_is_refused(self):
        # The first runner's segments wait; the second is refused before any
        # work, and the first finishes every film.
        release = os.path.join(self.out, "release")
        waits = wrapper(self.out, "waits", 'case " $* " in *" --rows "*) '
                        'while [ ! -e %s ]; do sleep 0.05; done;; esac' % shlex.quote(release))
        first = subprocess.Popen([BATCH, "analyze", data(FILMS[0]), "--out", self.out, *WHOLE,
                                  "--tonemill", waits, "--scheduler", self.cluster.scheduler_address],
                                 stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        try:
            deadline = time.monotonic() + 60
            while not os.path.exists(os.path.join(self.out, "batch.json")) and time.monotonic() < deadline:
                time.sleep(0.05)
            second = self.batch(FILMS, check=2)
        finally:
            open(release, "w").close()
            output, _ = first.communicate(timeout=100)
        self.assertEqual(second.stdout, "")
        self.assertRegex(second.stderr, r"^tonemill-batch: %s: another tonemill-batch is working on this catalogue "
                         r"\(pid %d on [^)]+\); wait for it to end or choose another --out\n$"
                         % (re.escape(self.out), first.pid))
        self.assertEqual(first.returncode, 0, output)
        self.assert_same_as_single_process(FILMS[:1])
        _, films = self.summary()
        self.assertEqual({name: entry["status"] for name, entry in films.items()}, {GREY: "done"})

    def test_signal_stops_the_run(self):
        # A segment's tool hangs; SIGINT to the runner's process group (a
        # terminal's Ctrl-C, which reaches the local cluster's workers too),
        # and SIGTERM and SIGHUP to a runner on a running cluster, whose
        # worker the runner does not stop: it stops the tool there. The
        # runner ends by the signal, as every tonemill command.
        for signum, local in [(signal.SIGINT, True), (signal.SIGTERM, False), (signal.SIGHUP, False)]:
            with self.subTest(signal=signum.name):
                self.out = tempfile.mkdtemp(prefix="catalogue-", dir=self.work)
                noted = os.path.join(self.out, "hung.pid")
                hangs = wrapper(self.out, "hangs-once", 'case " $* " in *" --rows "*) mkdir {0}.once 2>/dev/null && '
                                '{{ echo $$ > {0}.tmp; mv {0}.tmp {0}; '
                                'exec /bin/sh -c "while :; do sleep 0.1; done" hangs "$@"; }};; esac'
                                .format(shlex.quote(noted)))
                where = ["--workers", "1"] if local else ["--scheduler", self.cluster.scheduler_address]
                run = subprocess.Popen([BATCH, "analyze", data(FILMS[0]), "--out", self.out, *WHOLE,
                                        "--tonemill", hangs, *where], start_new_session=True,
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
                deadline = time.monotonic() + 60
                while not os.path.exists(noted) and time.monotonic() < deadline and run.poll() is None:
                    time.sleep(0.05)
                with open(noted) as file:
                    hung = int(file.read())
                try:
                    if local:
                        os.killpg(run.pid, signum)
                    else:
                        run.send_signal(signum)
                    output, errors = run.communicate(timeout=60)
                    while process_alive(hung) and time.monotonic() < deadline:
                        time.sleep(0.05)
                    self.assertFalse(process_alive(hung), "the tool runs on")
                finally:
                    if process_alive(hung):
                        os.kill(hung, signal.SIGKILL)
                self.assertEqual(run.returncode, -signum, output + errors)
                self.assertNotIn("Traceback", output + errors)
                self.assertRegex(errors, r"^tonemill-batch: interrupted by %s: 0 done, 0 skipped, 0 failed, "
                                 r"1 not finished; .*batch\.json\n$" % signum.name)
                _, films = self.summary()
                self.assertEqual(films[GREY]["status"], "interrupted")
                self.assert_nothing_half_written()

    def test_scheduler_lost_stops_the_run(self):
        # The scheduler (here the runner's own local cluster process, run
        # alone) dies while a segment's tool hangs: no film is failed for it,
        # the run stops in one line, and the tool dies with its worker.
        serve = subprocess.Popen([BATCH, "--serve-local-cluster", "1"], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                 text=True, start_new_session=True)
        address = serve.stdout.readline().strip()
        noted = os.path.join(self.out, "hung.pid")
        hangs = wrapper(self.out, "hangs", 'case " $* " in *" --rows "*) echo $$ > {0}.tmp; mv {0}.tmp {0}; '
                        'exec sleep 60;; esac'.format(shlex.quote(noted)))
        run = subprocess.Popen([BATCH, "analyze", data(FILMS[0]), "--out", self.out, *WHOLE, "--tonemill", hangs,
                                "--scheduler", address], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        deadline = time.monotonic() + 60
        while not os.path.exists(noted) and time.monotonic() < deadline and run.poll() is None:
            time.sleep(0.05)
        with open(noted) as file:
            hung = int(file.read())
        os.killpg(serve.pid, signal.SIGKILL)
        serve.wait()
        output, errors = run.communicate(timeout=100)
        while process_alive(hung) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertFalse(process_alive(hung), "the tool outlived its worker")
        self.assertEqual(run.returncode, 2, output + errors)
        self.assertNotIn("Traceback", output + errors)
        self.assertRegex(errors, r"^tonemill-batch: lost the scheduler %s: 0 done, 0 skipped, 0 failed, "
                         r"1 not finished; .*batch\.json\n$" % re.escape(address))
        _, films = self.summary()
        self.assertEqual(films[GREY]["status"], "interrupted")
        self.assert_nothing_half_written()


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1] + sys.argv[4:])
