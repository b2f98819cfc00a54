"""Draws the side conditions of the four stiffness tests (stiffness_tests.png)."""

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.patches import Rectangle  # noqa: E402

# Per test: the condition of each side for (x, y) of both solids:
# "f" free, "0" held, "p" moved with the plate; and the plate's motion.
TESTS = [
    (
        "vertical: C33, C13",
        {"left": "0f", "right": "0f", "bottom": "f0", "top": "fp"},
        "top",
        (0, 1),
    ),
    (
        "horizontal: C11, C13",
        {"left": "0f", "right": "pf", "bottom": "f0", "top": "f0"},
        "right",
        (1, 0),
    ),
    (
        "shear: C55, C15, C35",
        {"left": "f0", "right": "f0", "bottom": "00", "top": "p0"},
        "top",
        (1, 0),
    ),
    (
        "shear turned: C55",
        {"left": "00", "right": "0p", "bottom": "0f", "top": "0f"},
        "right",
        (0, 1),
    ),
]
SIDES = {
    "left": ((0, 0), (0, 1)),
    "right": ((1, 0), (1, 1)),
    "bottom": ((0, 0), (1, 0)),
    "top": ((0, 1), (1, 1)),
}
WORDS = {
    "0f": "roller",
    "f0": "roller",
    "00": "held",
    "p0": "plate",
    "0p": "plate",
    "fp": "plate",
    "pf": "plate",
}


def draw(ax, title, sides, plate, motion):
    ax.add_patch(Rectangle((0, 0), 1, 1, facecolor="#e8e0d0", edgecolor="black"))
    for side, cond in sides.items():
        (x0, y0), (x1, y1) = SIDES[side]
        word = WORDS[cond]
        if word == "plate":
            ax.plot([x0, x1], [y0, y1], color="tab:blue", lw=6)
        elif word == "held":
            ax.plot([x0, x1], [y0, y1], color="black", lw=4, ls=(0, (1, 1)))
        else:
            ax.plot([x0, x1], [y0, y1], color="gray", lw=3, ls="--")
        held = {"x": cond[0], "y": cond[1]}
        text = ", ".join(
            f"u{c} {'free' if v == 'f' else 'held' if v == '0' else 'plate'}"
            for c, v in held.items()
        )
        mx, my = (x0 + x1) / 2, (y0 + y1) / 2
        off = {"left": (-0.08, 0), "right": (0.08, 0), "bottom": (0, -0.1), "top": (0, 0.1)}[side]
        rot = 90 if side in ("left", "right") else 0
        ax.text(mx + off[0], my + off[1], text, ha="center", va="center", rotation=rot, fontsize=7)
    (x0, y0), (x1, y1) = SIDES[plate]
    mx, my = (x0 + x1) / 2, (y0 + y1) / 2
    ax.annotate(
        "",
        xy=(mx + 0.25 * motion[0], my + 0.25 * motion[1]),
        xytext=(mx, my),
        arrowprops=dict(arrowstyle="-|>", color="tab:red", lw=2),
    )
    ax.text(
        0.5,
        0.5,
        "sealed:\nno flow\nacross sides",
        ha="center",
        va="center",
        fontsize=7,
        color="#555",
    )
    ax.set_title(title, fontsize=9)
    ax.set_xlim(-0.25, 1.3)
    ax.set_ylim(-0.25, 1.3)
    ax.set_aspect("equal")
    ax.axis("off")


def main():
    fig, axes = plt.subplots(1, 4, figsize=(12, 3.4))
    for ax, test in zip(axes, TESTS):
        draw(ax, *test)
    fig.suptitle(
        "Stiffness tests: rigid plates (blue) bonded to both solids, moved by a unit "
        "average strain (red); rollers (dashed) hold the normal displacement",
        fontsize=9,
    )
    fig.tight_layout()
    fig.savefig("stiffness_tests.png", dpi=120)


if __name__ == "__main__":
    main()
