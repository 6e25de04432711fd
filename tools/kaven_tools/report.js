// The page of kaven-report: builds the igv.js genome browser from the data
// embedded in the page (nothing is fetched: browsers refuse file:// requests)
// and moves it to the locus of a clicked row of a call table.
(function () {
  "use strict";
  const data = JSON.parse(document.getElementById("kaven-data").textContent);

  // Tracks come in short columns (see report.py's browser_track): chromosome
  // runs, starts as gaps after the previous end, ends as widths.
  function features(track) {
    const c = track.columns;
    const out = [];
    let i = 0;
    for (const [chrom, count] of c.chr) {
      let end = 0;
      for (const last = i + count; i < last; i++) {
        const start = end + c.gap[i];
        end = start + c.width[i];
        const f = {chr: track.chroms[chrom], start: start, end: end};
        if (track.kind === "wig") {
          f.value = c.value[i];
        } else {
          f.name = c.name[i];
          if (c.color[i]) f.color = c.color[i];
        }
        out.push(f);
      }
    }
    return out;
  }

  // igv.js puts a track's name and the lines of a feature's popup into the
  // page as markup. Names of tracks, features and chromosomes come from users'
  // files: igv.js gets track names escaped, and a popup built here whose
  // values (feature names, locations) are escaped; its labels are igv.js's own.
  function escapeMarkup(text) {
    return String(text).replace(/[&<>"']/g, c => "&#" + c.charCodeAt(0) + ";");
  }

  function popup(track, lines) {
    if (!lines || lines.length === 0) return false;
    return lines.map(line => line.name === undefined ? "<hr>" :
      "<div><span>" + line.name + "</span>&nbsp;&nbsp;&nbsp;" + escapeMarkup(line.value) +
      "</div>").join("");
  }

  function igvTrack(track, order) {
    const config = {name: escapeMarkup(track.name), type: track.kind, features: features(track), order: order,
                    removable: false};
    if (track.color) config.color = track.color;
    if (track.kind === "wig") {
      config.height = 50;
      if (track.altColor) config.altColor = track.altColor;
      if (track.min !== undefined) {
        config.min = track.min;
        config.max = track.max;
        config.autoscale = false;
      }
    } else {
      config.format = "bed";
      config.height = 28;
      config.displayMode = "COLLAPSED";
    }
    return config;
  }

  // A genome of chromosome sizes only: there is no sequence to show.
  const sizes = data.genome.map(([chrom, size]) => chrom + "\t" + size).join("\n") + "\n";
  const options = {
    reference: {id: "kaven", name: "chromosome sizes of the run", format: "chromsizes",
                url: new File([sizes], "run.chrom.sizes"), showIdeogram: false},
    locus: data.locus,  // an object: igv.js would read a space in a string as two loci
    tracks: data.tracks.map(igvTrack),
    showSampleNames: false,
    // Both would go to the internet: a list of genomes, and a service that
    // looks up names that are neither a locus nor a feature of the tracks.
    loadDefaultGenomes: false,
    search: false,
  };

  // For scripts that drive the page (the browser test): the igv browser once it started.
  window.kavenReport = {};
  const ready = igv.createBrowser(document.getElementById("igv"), options).then(browser => {
    browser.on("trackclick", popup);
    window.kavenReport.browser = browser;
    document.body.dataset.browser = "ready";
    return browser;
  }, error => {
    document.body.dataset.browser = "failed";
    const box = document.getElementById("browser-error");
    box.textContent = "The genome browser could not start: " + error;
    box.hidden = false;
    console.error(error);
    throw error;
  });
  window.kavenReport.ready = ready;

  // A row's locus, "chromosome:start-end" (1-based, closed), as the object that
  // takes igv.js there without a search, which would split the name at a space.
  function locusOf(row) {
    const [, chr, start, end] = /^(.*):(\d+)-(\d+)$/.exec(row.dataset.locus);
    return {chr: chr, start: Number(start) - 1, end: Number(end)};
  }

  function show(row) {
    ready.then(async browser => {
      document.querySelectorAll("tr.selected").forEach(r => r.classList.remove("selected"));
      row.classList.add("selected");
      const locus = locusOf(row);
      await browser.genome.loadChromosome(locus.chr);
      return browser.updateLoci([locus]);
    }).then(() => {
      document.getElementById("browser").scrollIntoView({block: "start"});
    }, () => {});  // a browser that did not start has said so on the page
  }

  // Rows of the call tables, and the chromosomes of the genome overview.
  document.querySelectorAll("tr[data-locus], g[data-locus]").forEach(row => {
    row.addEventListener("click", () => show(row));
    row.addEventListener("keydown", event => {
      if (event.key === "Enter") show(row);
    });
  });
})();
