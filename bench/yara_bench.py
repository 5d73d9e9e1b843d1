"""What the YARA benchmarks share: timing a program with its descendants,
running two in alternating turns, and printing the comparison."""
import os, statistics, subprocess, sys, time


def timed(argv, **popen):
    """Runs argv to its end: wall and CPU seconds (the child and every
    descendant it waited for), exit code, standard output."""
    start = time.perf_counter()
    child = subprocess.Popen(argv, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, **popen)
    out = child.stdout.read()
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    child.returncode = os.waitstatus_to_exitcode(status)
    return wall, usage.ru_utime + usage.ru_stime, child.returncode, out.decode(errors="replace")


def alternate(commands, runs):
    """commands: name -> function giving (wall, cpu, sorted lines). A warm-up
    of each, then `runs` turns in which each goes first every other turn (the
    one after gains or loses by its position). Gives the walls and CPU times
    by name, and the lines of the last turn."""
    walls = {name: [] for name in commands}
    cpus = {name: [] for name in commands}
    lines = {}
    for run in commands.values():
        run()
    for turn in range(runs):
        order = list(commands.items())
        for name, run in order if turn % 2 == 0 else reversed(order):
            wall, cpu, found = run()
            walls[name].append(wall)
            cpus[name].append(cpu)
            lines[name] = found
    return walls, cpus, lines


def print_comparison(tree, runs, walls, cpus, lines):
    """The medians, the wall ratio of the first over the second (goal: at
    most 1.1) and whether both found the same lines."""
    size = sum(os.path.getsize(os.path.join(d, f)) for d, _, fs in os.walk(tree) for f in fs)
    print(f"tree: {size / (1 << 30):.2f} GiB in the page cache, median of {runs} runs, seconds")
    print(f"{'':<28}{'wall':>8}{'cpu':>8}")
    for name in walls:
        print(f"{name:<28}{statistics.median(walls[name]):>8.3f}{statistics.median(cpus[name]):>8.3f}")
    ours, peer = walls.keys()
    ratio = statistics.median(walls[ours]) / statistics.median(walls[peer])
    print(f"{'wall ratio (goal: <= 1.1)':<28}{ratio:>8.2f}")
    print(f"same lines: {lines[ours] == lines[peer]} ({len(lines[ours])} lines)")
    for line in lines[ours]:
        print("  " + line)
