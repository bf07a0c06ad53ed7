# The bench's result: every figure beside its reference, the ratio, and whether the target is met.


def _row(part: str, figure: str, value: str, reference: str = "", ratio: str = "", target: str = "",
         met: bool | None = None) -> str:
    verdict = "" if met is None else ("yes" if met else "NO")
    return f"| {part} | {figure} | {value} | {reference} | {ratio} | {target} | {verdict} |"


def print_table(*, cores: int, rounds: int, seconds: float, connections: int, medians: dict, starts_ms: float,
                start_count: int, idle_mib: float, after_mib: float, min_answered: int, most_children: int,
                unserved_mib: float, unserved_open: int, heads: int, heads_mib: float, heads_waiting: int,
                head_budget_mib: int, final_mib: float, small_heads: int, small_mib: float,
                phone: dict) -> None:
    m = medians
    page_ratio = m["page_rate"] / m["floor_rate"]
    page64_ratio = m["page64_rate"] / m["floor_rate"]
    cpu_ratio = m["page_cpu_us"] / m["floor_cpu_us"]
    nginx_ratio = m["toggle_rate"] / m["nginx_rate"]
    lines = [
        f"{cores} cores; medians of {rounds} interleaved rounds of {seconds:g} s loads; "
        f"start-up: median of {start_count} starts",
        "",
        "| part | figure | wirelamp | reference | ratio | target | met |",
        "|---|---|---|---|---|---|---|",
        _row(f"floor ({cores} threads)", "spawns/s", "", f"{m['floor_rate']:.0f}"),
        _row("", "CPU µs per spawn (self + children)", "", f"{m['floor_cpu_us']:.1f}"),
        _row("page: wrk -c32 GET /", "requests/s", f"{m['page_rate']:.0f}", "floor spawns/s", f"{page_ratio:.3f}",
             "≥ 0.97", page_ratio >= 0.97),
        _row("", "server CPU µs per request (self + children)", f"{m['page_cpu_us']:.1f}", "floor CPU per spawn",
             f"{cpu_ratio:.3f}", "≤ 1.03", cpu_ratio <= 1.03),
        _row("page: wrk -c64 GET /", "requests/s", f"{m['page64_rate']:.0f}", "floor spawns/s",
             f"{page64_ratio:.2f}", "≥ 10", page64_ratio >= 10),
        _row("", "children alive at once, most sampled", f"{most_children}",
             f"{m['page64_samples']:.0f} samples per round", "", "≤ 2", most_children <= 2),
        _row("no child: wrk -c64 GET /toggle", "requests/s", f"{m['toggle_rate']:.0f}",
             f"nginx {m['nginx_rate']:.0f}", f"{nginx_ratio:.3f}", "≥ 1.0 (at least 0.8)", nginx_ratio >= 1.0),
        _row(f"{connections} connections, GET /toggle each", "answered (fewest in a round)", f"{min_answered}",
             f"{connections}", "", "all", min_answered == connections),
        _row("", "VmRSS MiB, all open and idle", f"{m['crowd_mib']:.1f}", "", "", "≤ 16", m["crowd_mib"] <= 16),
        _row(f"{connections} connections, never served", "connected", f"{unserved_open}", f"{connections}", "",
             "all", unserved_open == connections),
        _row("", "VmRSS MiB, all open", f"{unserved_mib:.1f}", "", "", "≤ 16", unserved_mib <= 16),
        _row(f"{heads} heads of 1000 KiB, never finished", "connections left waiting", f"{heads_waiting}",
             f"{heads}"),
        _row("", "VmRSS MiB, all sent", f"{heads_mib:.1f}", f"budget {head_budget_mib}", "",
             f"≤ {head_budget_mib + 16}", heads_mib <= head_budget_mib + 16),
        _row("", "VmRSS MiB once they are gone", f"{final_mib:.1f}"),
        _row(f"{small_heads} heads of a few bytes from one device", "VmRSS MiB, all sent", f"{small_mib:.1f}"),
        _row("idle", "VmRSS MiB after the first answer", f"{idle_mib:.1f}", "", "", "≤ 4", idle_mib <= 4),
        _row("", "VmRSS MiB after the whole run", f"{after_mib:.1f}"),
        _row("start-up", "ms from exec to first answer", f"{starts_ms:.2f}", "", "", "≤ 5", starts_ms <= 5),
    ]
    for flood, views in phone.items():
        fine = views["failed"] == 0 and views["p99"] <= 1000
        lines.append(_row(f"phone, another device: GET / while {flood}", "ms median / p99 (views, failed)",
                          f"{views['median']:.1f} / {views['p99']:.1f} ({views['views']}, {views['failed']})",
                          "", "", "p99 ≤ 1000, none failed", fine))
    print("\n".join(lines))
