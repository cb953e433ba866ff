namespace paravonix::diff {}
