#!/usr/bin/python3
"""Unplug-and-replug benchmark of hotword-agent, on PulseAudio and on PipeWire.

A USB microphone is the default source (a 48 kHz stereo null sink to speak
into, and a source made from its monitor by module-remap-source). Each trial
starts a fresh agent on it, unplugs the microphone (unloads that module, which
removes the source's node), plugs it back a second later, and then either a
client makes it the default source again (`pactl set-default-source`, as a
desktop's sound settings do) or the server restores it by itself. Two seconds
after the server reports the returned microphone as the default, the clip is
played once, with no retry; the trial counts when the agent prints "wake".

Before the trials, the clip must wake the agent in every one of --checks runs
without a fault, so that a miss in a trial is the fault's and not the clip's.

Reported per server and way: wakes, how long after the server reported the
microphone as the default the agent recorded from it again (its reconnect
time), and the wake latency. Latency is measured from the end of the phrase as
it reaches the microphone: a second, low-latency recorder of the same source
time-stamps the audio, so the server's playback buffering is not counted; what
remains is the agent's own capture buffering and decoding.

Usage: bench/replug_benchmark.py [--agent PATH] [--servers pulseaudio,pipewire]
                                 [--trials 100] [--checks 40]
"""
import argparse
import os
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from speech_benchmark import LIVE_AGENTS, Agent, Listener  # noqa: E402

SCRIPTS = {"pulseaudio": os.path.join(ROOT, "scripts", "private-pulseaudio.sh"),
           "pipewire": os.path.join(ROOT, "scripts", "private-pipewire.sh")}
MICROPHONE = "usb_mic"
SPEAKER = "usb_speaker"


class Server:
    def __init__(self, kind):
        self.script = SCRIPTS[kind]
        self.dir = tempfile.mkdtemp(prefix=f"replug-{kind}-")
        subprocess.run([self.script, "start", self.dir], check=True, stdout=subprocess.DEVNULL)
        self.env = dict(line.split("=", 1) for line in
                        subprocess.run([self.script, "env", self.dir], check=True, capture_output=True,
                                       text=True).stdout.split())
        self.env["PATH"] = os.environ.get("PATH", "/usr/bin:/bin")
        self.pactl("load-module", "module-null-sink", f"sink_name={SPEAKER}", "rate=48000", "channels=2")
        self.module = None

    def pactl(self, *arguments):
        return subprocess.run(["pactl", *arguments], env=self.env, check=True, capture_output=True,
                              text=True).stdout.strip()

    def plug(self):
        self.module = self.pactl("load-module", "module-remap-source", f"master={SPEAKER}.monitor",
                                 f"source_name={MICROPHONE}")

    def unplug(self):
        self.pactl("unload-module", self.module)

    def default_source(self):
        try:
            return self.pactl("get-default-source")
        except subprocess.CalledProcessError:
            return ""

    def source_of(self, pid):
        """The name of the source the process records from, if any."""
        try:
            listing = self.pactl("list", "source-outputs")
            sources = dict(line.split("\t")[:2] for line in self.pactl("list", "short", "sources").splitlines())
        except subprocess.CalledProcessError:
            return None
        source = None
        for line in listing.splitlines():
            line = line.strip()
            if line.startswith("Source Output #"):
                source = None
            elif line.startswith("Source: "):
                source = line.split(": ", 1)[1]
            elif line == f'application.process.id = "{pid}"':
                return sources.get(source) if source else None
        return None

    def play(self, path):
        subprocess.run(["paplay", f"--device={SPEAKER}", path], env=self.env, check=True)

    def stop(self):
        subprocess.run([self.script, "stop", self.dir])
        shutil.rmtree(self.dir, ignore_errors=True)


def wait_until(condition, timeout, step=0.02):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return False


def start_agent(args, server):
    server.pactl("set-default-source", MICROPHONE)
    agent = Agent(args.agent, server.env)
    if agent.wait_line("status:listening:en-US", 30) is None:
        sys.exit("the agent did not start listening")
    if not wait_until(lambda: server.source_of(agent.proc.pid) == MICROPHONE, 10):
        sys.exit("the agent never recorded from the microphone")
    return agent


def play_and_wait(server, agent, clip):
    """Plays the clip once; the wake latency after the phrase's end as it
    reached the microphone, or None when the agent did not wake."""
    listener = Listener(server.env, MICROPHONE)
    time.sleep(0.3)
    started = time.monotonic()
    server.play(clip)
    woke = agent.wait_line("wake", 5)
    time.sleep(0.2)
    phrase_end = listener.last_loud(started)
    listener.stop()
    if woke is None:
        return None
    return woke - phrase_end if phrase_end is not None else float("nan")


def stop_agent(agent):
    agent.proc.send_signal(signal.SIGTERM)
    try:
        agent.proc.wait(10)
    except subprocess.TimeoutExpired:
        agent.proc.kill()
        agent.proc.wait()
    LIVE_AGENTS.discard(agent.proc)


def trial(args, server, clip, client_sets_default):
    agent = start_agent(args, server)
    server.unplug()
    time.sleep(1)
    server.plug()
    if client_sets_default:
        server.pactl("set-default-source", MICROPHONE)
    if not wait_until(lambda: server.default_source() == MICROPHONE, 10):
        stop_agent(agent)
        return None, None, "the server never made the microphone the default again"
    reported = time.monotonic()
    # Until the trial's clip, when the agent records from the microphone again.
    reconnected = None
    while time.monotonic() < reported + 2:
        if reconnected is None and server.source_of(agent.proc.pid) == MICROPHONE:
            reconnected = time.monotonic() - reported
        time.sleep(0.02)
    latency = play_and_wait(server, agent, clip)
    stop_agent(agent)
    return latency, reconnected, None


def milliseconds(values):
    values = [v for v in values if v is not None and v == v]
    if not values:
        return "-"
    values.sort()
    p95 = values[min(len(values) - 1, int(round(0.95 * (len(values) - 1))))]
    return f"median {1000 * statistics.median(values):.0f} ms, p95 {1000 * p95:.0f} ms, max {1000 * values[-1]:.0f} ms"


def run_server(args, kind):
    server = Server(kind)
    try:
        clip = os.path.join(server.dir, "clip.wav")
        subprocess.run([server.script, "synth", server.dir, args.voice, "1.0", clip, "Hey Orvane"], check=True)
        server.plug()
        checked = 0
        for _ in range(args.checks):
            agent = start_agent(args, server)
            checked += play_and_wait(server, agent, clip) is not None
            stop_agent(agent)
        print(f"{kind}: the clip wakes the agent {checked}/{args.checks} times without a fault", flush=True)
        rows = []
        for way, client_sets_default in (("client sets the default", True), ("server restores it", False)):
            wakes, latencies, reconnects, problems = 0, [], [], []
            for number in range(args.trials):
                latency, reconnected, problem = trial(args, server, clip, client_sets_default)
                wakes += latency is not None
                latencies.append(latency)
                reconnects.append(reconnected)
                if problem or latency is None:
                    problems.append(f"trial {number + 1}: {problem or 'no wake'}"
                                    f" (reconnected: {reconnected})")
                print(f"{kind}, {way}, trial {number + 1}: "
                      f"{'MISS' if latency is None else f'wake {round(1000 * latency)} ms after the phrase'}, "
                      f"reconnected after {reconnected if reconnected is None else round(1000 * reconnected)} ms",
                      flush=True)
            not_reconnected = sum(r is None for r in reconnects)
            rows.append(f"| {kind} | {way} | {wakes}/{args.trials} | {milliseconds(reconnects)}"
                        f"{f' ({not_reconnected} not within 2 s)' if not_reconnected else ''} | "
                        f"{milliseconds(latencies)} |")
            for problem in problems:
                print(f"  {problem}")
        return checked, rows
    finally:
        for proc in list(LIVE_AGENTS):
            proc.kill()
        server.stop()


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--agent", default=os.path.join(ROOT, "build", "default", "listener", "hotword-agent"))
    parser.add_argument("--servers", default="pulseaudio,pipewire")
    parser.add_argument("--trials", type=int, default=100)
    parser.add_argument("--checks", type=int, default=40)
    parser.add_argument("--voice", default="slt")
    args = parser.parse_args()
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("terminated"))
    table = ["| server | way | wakes | reconnect after the default is reported | wake latency after the phrase |",
             "|---|---|---|---|---|"]
    checks = []
    for kind in args.servers.split(","):
        checked, rows = run_server(args, kind)
        checks.append(f"{kind} {checked}/{args.checks}")
        table += rows
    print("\nclip without a fault: " + ", ".join(checks))
    print("\n".join(table))


if __name__ == "__main__":
    main()
