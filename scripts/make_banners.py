#!/usr/bin/python3
"""Draws the banner pictures of the program into data/banners/ (PNG), one set per picture set.

Run with Debian's python3 (it has PIL):  /usr/bin/python3 scripts/make_banners.py
The pictures are committed; the program embeds them as Qt resources (data/banners/banners.qrc).

Per set (esp: Spanish and Galician, eng: English, jap: Japanese):
  b1<set>   banner 1, frame A (533 x 56)     partner programme
  b2<set>   banner 1, frame B (533 x 56)     the same, colours turned, with a call to click
  b2<set>1  banner 2 (533 x 56)              more programs
  b2<set>2  banner of the progress windows (300 x 48)
"""
import os
from PIL import Image, ImageDraw, ImageFont

HERE = os.path.dirname(os.path.abspath(__file__))
OUT = os.path.join(HERE, "..", "data", "banners")
LATIN_BOLD = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"
LATIN = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"
CJK = "/usr/share/fonts/opentype/ipafont-gothic/ipagp.ttf"

TEXTS = {
    "esp": {
        "b1": ("Hazte afiliado de Quindrell", "Recomiéndalo en tu web y participa en sus ventas"),
        "click": "¡Pulse aquí!",
        "b2": ("Más programas de los autores", "Utilidades gratuitas para su ordenador"),
        "p": ("Quindrell en la web", "Noticias, ayuda y más programas"),
    },
    "eng": {
        "b1": ("Become a Quindrell affiliate", "Recommend it on your site and share in its sales"),
        "click": "Click here!",
        "b2": ("More programs from the authors", "Free utilities for your computer"),
        "p": ("Quindrell on the web", "News, help and more programs"),
    },
    "jap": {
        "b1": ("Quindrell アフィリエイト募集", "あなたのサイトで紹介して売上を分け合いましょう"),
        "click": "ここをクリック！",
        "b2": ("作者のほかのソフトウェア", "パソコンに便利な無料ツール"),
        "p": ("Quindrell ウェブサイト", "ニュース・サポート・ほかのソフト"),
    },
}


def font(path, size):
    return ImageFont.truetype(path, size)


def fitted(draw, text, path, size, width):
    """The largest font of at most `size` points in which `text` fits `width` pixels."""
    while size > 7:
        f = font(path, size)
        if draw.textlength(text, font=f) <= width:
            return f
        size -= 1
    return font(path, size)


def gradient(w, h, left, right):
    img = Image.new("RGB", (w, h))
    d = ImageDraw.Draw(img)
    for x in range(w):
        t = x / max(1, w - 1)
        d.line([(x, 0), (x, h)], fill=tuple(int(a + (b - a) * t) for a, b in zip(left, right)))
    return img


def box_icon(d, x, y, s, body, lid, strap):
    """A closed archive box seen from the front: body, lid and a strap with a lock."""
    d.rectangle([x, y + s * 0.30, x + s, y + s], fill=body, outline=(20, 20, 30))
    d.rectangle([x - s * 0.06, y + s * 0.12, x + s * 1.06, y + s * 0.36], fill=lid, outline=(20, 20, 30))
    d.rectangle([x + s * 0.42, y + s * 0.12, x + s * 0.58, y + s], fill=strap)
    d.ellipse([x + s * 0.38, y + s * 0.50, x + s * 0.62, y + s * 0.74], fill=(250, 220, 90), outline=(20, 20, 30))


def people_icon(d, x, y, s, colour):
    for i, dx in enumerate((0.0, 0.42)):
        cx = x + s * (0.25 + dx)
        r = s * 0.16
        d.ellipse([cx - r, y + s * 0.12, cx + r, y + s * 0.12 + 2 * r], fill=colour)
        d.pieslice([cx - s * 0.28, y + s * 0.50, cx + s * 0.28, y + s * 1.05], 180, 360, fill=colour)


def window_icon(d, x, y, s, colour, accent):
    for i in range(3):
        ox, oy = x + i * s * 0.18, y + s * 0.1 + i * s * 0.16
        d.rectangle([ox, oy, ox + s * 0.62, oy + s * 0.52], fill=(245, 248, 255), outline=colour, width=2)
        d.rectangle([ox, oy, ox + s * 0.62, oy + s * 0.12], fill=accent)


def banner(w, h, colours, title, subtitle, fonts, icon, badge=None):
    img = gradient(w, h, colours["left"], colours["right"])
    d = ImageDraw.Draw(img)
    d.rectangle([0, 0, w - 1, h - 1], outline=colours["frame"], width=2)
    s = h - 14
    icon(d, 10, 7, s)
    text_left = 10 + s + 14
    right = w - 10
    if badge:
        bf = fitted(d, badge, fonts[0], int(h * 0.30), 120)
        bw = d.textlength(badge, font=bf) + 18
        d.rounded_rectangle([right - bw, h * 0.22, right, h * 0.78], radius=8, fill=colours["badge"])
        d.text((right - bw / 2, h / 2), badge, font=bf, fill=colours["badge_text"], anchor="mm")
        right -= bw + 10
    width = right - text_left
    tf = fitted(d, title, fonts[0], int(h * 0.36), width)
    sf = fitted(d, subtitle, fonts[1], int(h * 0.25), width)
    d.text((text_left, h * 0.30), title, font=tf, fill=colours["title"], anchor="lm")
    d.text((text_left, h * 0.72), subtitle, font=sf, fill=colours["sub"], anchor="lm")
    return img


BLUE = {"left": (16, 48, 104), "right": (52, 120, 196), "frame": (10, 30, 70), "title": (255, 255, 255),
        "sub": (214, 230, 252), "badge": (250, 200, 40), "badge_text": (30, 30, 30)}
GOLD = {"left": (250, 204, 60), "right": (255, 236, 150), "frame": (150, 100, 10), "title": (20, 40, 90),
        "sub": (60, 50, 20), "badge": (200, 30, 40), "badge_text": (255, 255, 255)}
GREEN = {"left": (14, 92, 64), "right": (60, 168, 112), "frame": (8, 50, 34), "title": (255, 255, 255),
         "sub": (220, 248, 230), "badge": (0, 0, 0), "badge_text": (0, 0, 0)}
SLATE = {"left": (40, 44, 60), "right": (90, 100, 130), "frame": (20, 22, 30), "title": (255, 255, 255),
         "sub": (220, 224, 236), "badge": (0, 0, 0), "badge_text": (0, 0, 0)}


def main():
    os.makedirs(OUT, exist_ok=True)
    for key, t in TEXTS.items():
        fonts = (CJK, CJK) if key == "jap" else (LATIN_BOLD, LATIN)
        pictures = {
            f"b1{key}": banner(533, 56, BLUE, *t["b1"], fonts,
                               lambda d, x, y, s: people_icon(d, x, y, s, (250, 210, 70))),
            f"b2{key}": banner(533, 56, GOLD, *t["b1"], fonts,
                               lambda d, x, y, s: people_icon(d, x, y, s, (30, 60, 130)), badge=t["click"]),
            f"b2{key}1": banner(533, 56, GREEN, *t["b2"], fonts,
                                lambda d, x, y, s: window_icon(d, x, y, s, (10, 60, 40), (240, 170, 40))),
            f"b2{key}2": banner(300, 48, SLATE, *t["p"], fonts,
                                lambda d, x, y, s: box_icon(d, x, y, s, (200, 140, 70), (170, 110, 50),
                                                            (90, 60, 30))),
        }
        for name, img in pictures.items():
            img.save(os.path.join(OUT, name + ".png"), optimize=True)
    names = sorted(f for f in os.listdir(OUT) if f.endswith(".png"))
    with open(os.path.join(OUT, "banners.qrc"), "w") as qrc:
        qrc.write('<!DOCTYPE RCC>\n<RCC version="1.0">\n<qresource prefix="/banners">\n')
        for n in names:
            qrc.write(f"    <file>{n}</file>\n")
        qrc.write("</qresource>\n</RCC>\n")


if __name__ == "__main__":
    main()
