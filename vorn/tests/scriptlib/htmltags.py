# htmltags.py -- the start and end tags python's html.parser finds in an
# HTML file, one per line ("start name" or "end name"; a self-closing tag
# gives both), followed by the attributes of start tags.
import sys
from html.parser import HTMLParser
class Tags(HTMLParser):
    def handle_starttag(self, tag, attrs):
        print("start", tag, " ".join("%s=%s" % (k, "" if v is None else v) for k, v in attrs).replace("\n", " "))
    def handle_endtag(self, tag):
        print("end", tag)
parser = Tags(convert_charrefs=True)
parser.feed(open(sys.argv[1], encoding="utf-8", errors="replace").read())
parser.close()
